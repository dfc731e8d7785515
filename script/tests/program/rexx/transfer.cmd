/* Runs the transfers named in KAVRIX_TEST_STEPS through the program, in
   order: zrecv (into the folder KAVRIX_TEST_DIR || 'dl', set first), zsend,
   ksend, krecv, yrecv, ysend, xrecv (1K-XMODEM into 'dl/file.bin'), xsend. Before each it puts a prompt on the line (the step's name and
   a question mark) so that the far end starts its peer. Sends take
   KAVRIX_TEST_FILE. One "step result" line per step and one "step_s
   seconds" line with the time the request took, then "done". */
parse arg port portname screen_handle dde_output dde_input semaphore
call lineout value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT'), 'started' port portname
call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'
call init_32dll
out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')
dir = value('KAVRIX_TEST_DIR', , 'ENVIRONMENT')
file = value('KAVRIX_TEST_FILE', , 'ENVIRONMENT')
steps = value('KAVRIX_TEST_STEPS', , 'ENVIRONMENT')
call set_download_path dir || 'dl', dde_output
do i = 1 to words(steps)
  step = word(steps, i)
  call Put_s step || '?' || '0d'x, port
  /* A receiving peer is up before the program sends: the ZMODEM sender
     does not wait for the receiver's first frame, and one sent into a line
     nobody reads yet costs a time-out. (The program's receiver waits 2 s
     before its first frame anyway.) */
  if right(step, 4) = 'send' then call Sleep 500
  call time 'R'
  select
    when step = 'zrecv' then r = zmodem_receive(dde_output, dde_input)
    when step = 'zsend' then r = zmodem_send(file, dde_output, dde_input)
    when step = 'ksend' then r = kermit_send(file, dde_output, dde_input)
    when step = 'krecv' then r = kermit_receive(dde_output, dde_input)
    when step = 'yrecv' then r = ymodem_receive(dde_output, dde_input)
    when step = 'ysend' then r = ymodem_send(file, dde_output, dde_input)
    when step = 'xrecv' then r = xmodem_1k_receive(dir || 'dl/file.bin', dde_output, dde_input)
    when step = 'xsend' then r = xmodem_1k_send(file, dde_output, dde_input)
    otherwise r = 'unknown'
  end
  call lineout out, step r
  call lineout out, step || '_s' format(time('E'), , 2)
end
call lineout out, 'done'
call lineout out
exit 0
