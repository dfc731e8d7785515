/* Asks the program about the screen the far end drew and uses the requests
   that change its state; one "key value" line per answer goes to the file
   named by KAVRIX_TEST_RESULT, "done" last. The far end answers the prompts
   this script puts on the line: SCREEN? and CAPTURE?. */
parse arg port portname screen_handle dde_output dde_input semaphore
call lineout value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT'), 'started' port portname
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
dir = value('KAVRIX_TEST_DIR', , 'ENVIRONMENT')
signal on syntax name incorrect
call read_timeout 10000, port
esc = '1b'x
/* The far end draws the screen; Wait_fore shows every byte, and the raw
   search ends on the last cursor move. */
call Put_s 'SCREEN?' || '0d'x, port
call lineout out, 'drawn' Wait_fore(esc || '[12;34H', 'raw', port, screen_handle)
call Sleep 500  /* the screen pipe is shown by a thread of its own */
row = get_cursor_position('ROW', dde_output, dde_input)
call lineout out, 'row' row
call lineout out, 'column' get_cursor_position('Column', dde_output, dde_input)
call lineout out, 'line [' || get_cursor_position('line', dde_output, dde_input) || ']'
/* The far end's rows count from the top of its page: the text is 7 rows
   above the cursor. */
text = row - 7
call lineout out, 'text [' || get_char_at(text, 9, 10, dde_output, dde_input) || ']'
call lineout out, 'before [' || get_char_at(text, 5, 4, dde_output, dde_input) || ']'
call lineout out, 'lastcol [' || get_char_at(text, 79, 5, dde_output, dde_input) || ']'
call lineout out, 'col78 [' || get_char_at(text, 78, 1, dde_output, dde_input) || ']'
call lineout out, 'row240 [' || get_char_at(240, 0, 5, dde_output, dde_input) || ']'
call lineout out, 'row242 [' || get_char_at(242, 0, 5, dde_output, dde_input) || ']'
/* A capture holds what arrives while it runs. */
call lineout out, 'capture' capture_on('cap.txt', dde_output, dde_input) capture_on('cap2.txt', dde_output, dde_input)
call Put_s 'CAPTURE?' || '0d'x, port
call lineout out, 'captured' Wait_fore('STOP', port, screen_handle)
call Sleep 500
call lineout out, 'capoff' capture_off(dde_output, dde_input)
call Sleep 300
call lineout out, 'capoff2' capture_off(dde_output, dde_input)
call lineout out, 'option [' || change_option('echo=on', dde_output, dde_input) || ']'
call lineout out, 'dlpath' set_download_path(dir || 'dl', dde_output)
call time 'R'
call lineout out, 'dial' dial('No Such Entry', dde_output, dde_input)
call lineout out, 'dialfast' (time('E') < 2)
call lineout out, 'copy [' || clipboard_copy('hello', dde_output, dde_input) || ']'
call lineout out, 'append [' || clipboard_append(' world', dde_output, dde_input) || ']'
call lineout out, 'paste [' || clipboard_paste(dde_output, dde_input) || ']'
call lineout out, 'memo [' || get_dial_memo(dde_output, dde_input) || ']'
/* A code the program does not know (14) gets no reply: the next request's
   reply is its own. */
address system "printf '\016\000' >&" || dde_output
call lineout out, 'unknown' get_cursor_position('row', dde_output, dde_input)
call lineout out, 'big' get_char_at(0, 0, 201, dde_output, dde_input)
call lineout out, 'done'
call lineout out
exit 0
incorrect:
call lineout out, 'syntax' rc
call lineout out, 'after' get_cursor_position('column', dde_output, dde_input)
call lineout out, 'done'
call lineout out
exit 0
