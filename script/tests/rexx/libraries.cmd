/* Registration of both libraries and the argument conventions. */
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
call RxFuncAdd 'init_dll', 'RxKavrix', 'init_dll'
call lineout out, 'init16' init_dll()
call lineout out, 'memo16' rxfuncquery('get_dial_memo') rxfuncquery('clipboard_paste') rxfuncquery('change_option')
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call lineout out, 'init32' init_32dll() init_32dll()
call lineout out, 'memo32' rxfuncquery('get_dial_memo') rxfuncquery('clipboard_paste')
call lineout out, 'missing' dcd() ring_detect() Sleep() Put_s() Wait_for('x') setcom(1, 2, 3, 4) get_char_at(1, 2, 3, 4)
/* Handles convert like atol: " 7" and "7x" are 7, "x7" is 0. */
call lineout out, 'handles' Put_s('', ' 7') Put_s('ab', '7x') Put_s('abc', 'x7')
call lineout out
exit 0
