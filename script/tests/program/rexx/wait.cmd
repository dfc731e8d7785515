/* Waits on a silent line for far longer than any test runs: the program has
   to end the session when it closes. Writes "session" and the semaphore's
   name, then "waiting" and the process id of the REXX interpreter (the
   parent of the shell that prints it). */
parse arg port portname screen_handle dde_output dde_input semaphore
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
call lineout out, 'started' port portname
call lineout out, 'session' semaphore
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
call read_timeout 600000, port
call lineout out
address system 'echo waiting $PPID >>' out
call Wait_for 'never sent', port
call lineout out, 'done'
call lineout out
exit 0
