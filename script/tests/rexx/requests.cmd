/* Sends the library's requests to the program and writes one "key value"
   line per answer to the file named by KAVRIX_TEST_RESULT. */
parse arg port portname screen_handle dde_output dde_input semaphore
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
signal on syntax name incorrect
call lineout out, 'row' get_cursor_position('ROW', dde_output, dde_input)
call lineout out, 'column' get_cursor_position('column', dde_output, dde_input)
call lineout out, 'line [' || get_cursor_position('line', dde_output, dde_input) || ']'
call lineout out, 'chars [' || get_char_at(0, 70, 20, dde_output, dde_input) || ']'
call lineout out, 'row240 [' || get_char_at(240, 0, 5, dde_output, dde_input) || ']'
call lineout out, 'lastcol [' || get_char_at(0, 79, 5, dde_output, dde_input) || ']'
call lineout out, 'row242 [' || get_char_at(242, 0, 5, dde_output, dde_input) || ']'
call lineout out, 'count200 [' || length(get_char_at(1, 0, 200, dde_output, dde_input)) || ']'
call lineout out, 'dlpath' set_download_path('/tmp/kv-dl', dde_output)
call lineout out, 'capture' capture_on('cap.txt', dde_output, dde_input) capture_on('cap2.txt', dde_output, dde_input)
call lineout out, 'capoff' capture_off(dde_output, dde_input)
call Sleep 300
call lineout out, 'capoff2' capture_off(dde_output, dde_input)
call lineout out, 'option [' || change_option('echo=on', dde_output, dde_input) || ']'
call lineout out, 'dial' dial('No Such Entry', dde_output, dde_input)
call lineout out, 'copy [' || clipboard_copy('hello', dde_output, dde_input) || ']'
call lineout out, 'append [' || clipboard_append(' world', dde_output, dde_input) || ']'
call lineout out, 'paste [' || clipboard_paste(dde_output, dde_input) || ']'
call lineout out, 'memo [' || get_dial_memo(dde_output, dde_input) || ']'
call lineout out, 'zrecv' zmodem_receive(dde_output, dde_input)
call lineout out, 'few' xmodem_send('x', dde_output)
call lineout out, 'big' get_char_at(0, 0, 201, dde_output, dde_input)
call lineout out
exit 0
incorrect:
call lineout out, 'syntax' rc
call lineout out, 'after' get_cursor_position('row', dde_output, dde_input)
call lineout out
exit 0
