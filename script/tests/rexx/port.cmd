/* Drives the scripted host of the port test with the port functions and
   writes one "key value" line per check to the file named by
   KAVRIX_TEST_RESULT. */
parse arg port portname screen_handle dde_output dde_input semaphore
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
call lineout out, 'args' portname semaphore
call lineout out, 'init' init_32dll()
/* The session starts with the read time-out the program's device has. */
call time 'R'
c = Get_ch(port)
call lineout out, 'first' c format(time('E'), , 1)
call read_timeout 3000, port
call Put_s 'step1', port
call lineout out, 'wait_for' Wait_for('login:', 'Password:', port)
call Put_s 'step2', port
call lineout out, 'case' Wait_for('ok', 'done', port)
call Put_s 'step3', port
call lineout out, 'fore_raw' Wait_fore('1b'x || '[1mok', 'raw', port, screen_handle)
call Put_s 'step4', port
call lineout out, 'fore_filtered' Wait_fore('[1mX', 'end', port, screen_handle)
call Put_s 'step4b', port
call lineout out, 'fore_raw_texts' Wait_fore('raw', 'x', 'raw', port, screen_handle)
call Put_s 'step5', port
call lineout out, 'get_ch' Get_ch(port)
call Put_s 'step6', port
call Sleep 300
call lineout out, 'char_avail' char_avail(port)
call lineout out, 'drain' Get_ch(port) || Get_ch(port) || Get_ch(port)
/* A shorter time-out holds for the calls that follow. */
call read_timeout 400, port
call time 'R'
c = Get_ch(port)
call lineout out, 'silent' c format(time('E'), , 1)
call time 'R'
r = Wait_for('never', port)
call lineout out, 'wait_silent' r format(time('E'), , 1)
call setcom '', 'e', '', '', port
call lineout out, 'parity' getcom('PARITY', port) getcom('data bits', port) getcom('stop bits', port)
call setcom '9600', '', '7', '2', port
call lineout out, 'line' getcom('baud', port) getcom('parity', port) getcom('data bits', port) getcom('stop bits', port)
call lineout out, 'other' getcom('flow', port)
call lineout out, 'put_s' Put_s('bye', port)
call lineout out, 'dcd' dcd(port) dcd()
call lineout out
exit 0
