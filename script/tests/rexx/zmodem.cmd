/* Receives one file and sends one back with ZMODEM through the bridge. */
parse arg port portname screen_handle dde_output dde_input semaphore
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
call lineout out, 'receive' zmodem_receive(dde_output, dde_input)
call stream out, 'c', 'flush'
/* What the sender sent after the end of its session ("OO") is not for the next transfer. */
call read_timeout 300, port
n = 0
do while Get_ch(port) \= '-1'
  n = n + 1
end
call lineout out, 'leftover' n
call lineout out, 'send' zmodem_send(value('KAVRIX_TEST_FILE', , 'ENVIRONMENT'), dde_output, dde_input)
call lineout out
exit 0
