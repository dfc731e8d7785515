/* Hands the line to a shell for the caller on the other side. */
parse arg port portname screen_handle dde_output dde_input semaphore
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
call Put_s 'ready', port
call lineout out, 'shell' os2_shell(port, port)
call lineout out
exit 0
