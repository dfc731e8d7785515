/* Receives one file or sends one with ZMODEM through the bridge, as the
   environment variable KAVRIX_TEST_FILE says (empty: receive). */
parse arg port portname screen_handle dde_output dde_input semaphore
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
file = value('KAVRIX_TEST_FILE', , 'ENVIRONMENT')
if file = '' then call lineout out, 'result' zmodem_receive(dde_output, dde_input)
else call lineout out, 'result' zmodem_send(file, dde_output, dde_input)
call lineout out
exit 0
