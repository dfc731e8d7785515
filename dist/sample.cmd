/* sample.cmd: a REXX script for kavrix.                                 */
/* kavrix starts it with the port and the bridge handles as arguments.    */
Signal ON SYNTAX NAME SYNTAX_ERROR
Parse arg port portname screen_handle dde_output dde_input semaphore
Call RxFuncAdd "init_32dll","RxKvX32","init_32dll"
Call init_32dll
crlf = '0d0a'x
Call read_timeout "10000",port

/* Wake the modem and show what it answers. */
Call Put_s "AT"||'0d'x,port
If Wait_fore("OK","ERROR",port,screen_handle) = 1 Then
  Call Put_s "ATI"||'0d'x,port
Call Wait_fore "OK",port,screen_handle
Say "Carrier:" dcd(port) " Line:" getcom("baud",port)
Exit 0

syntax_error:
  Say 'REXX error' rc 'in line' sigl':' errortext(rc)
  Exit 1
