/* host.cmd: a small host mode for kavrix.                               */
/* The installer rewrites the settings lines below (header_file to Baud)  */
/* with the files of the host directory; edit them there, not here.       */
Signal ON SYNTAX NAME SYNTAX_ERROR
Parse arg port portname screen_handle dde_output dde_input semaphore
Call RxFuncAdd "init_32dll","RxKvX32","init_32dll"
Call init_32dll

header_file  = "HOSTHEAD.FLE"
pass_file    = "HOSTPASS.FLE"
temp_file    = "HOST$$$$.FLE"
audit_file   = "HOSTAUDT.FLE"
help_file    = "HOSTHELP.FLE"
dir_file     = "HOSTDIR.FLE"
newuser_file = "HOSTNEWU.FLE"
upload_dir   = ""
modem_string = "ATS0=1"
Baud         = "19200"

crlf = '0d0a'x
Call setcom Baud,"None","8","1",port
Call read_timeout "1000",port

Do forever
  /* Answer the next call. */
  Call Put_s modem_string||'0d'x,port
  Call screen "Waiting for a call..."
  Do until Wait_for("CONNECT",port) = 1
  End
  Call Sleep 1000
  Call send_file header_file
  user = logon()
  If user <> "" Then Call main_menu user
  Call audit "Logoff" user
  Call drop_dtr port
  Call Sleep 1000
  Call raise_dtr port
End
Exit 0

logon: procedure expose port pass_file newuser_file audit_file crlf
  Do tries = 1 to 3
    first = ask("First name: ", 0)
    last  = ask("Last name: ", 0)
    pw    = ask("Password: ", 1)
    Call stream pass_file, "C", "OPEN READ"
    found = 0
    Do while lines(pass_file) > 0
      line = linein(pass_file)
      If left(line,1) = "*" Then Iterate
      Parse var line f l p priv .
      If translate(f) = translate(first) & translate(l) = translate(last) & p == pw Then found = 1
    End
    Call stream pass_file, "C", "CLOSE"
    If found Then Do
      Call audit "Logon" first last
      Return first last
    End
    Call Put_s crlf||"Not known. "||crlf,port
  End
  Call send_file newuser_file
  Return ""

main_menu: procedure expose port help_file dir_file upload_dir audit_file crlf
  Parse arg user
  Do forever
    Call Put_s crlf||"(F)iles  (H)elp  (G)oodbye: ",port
    c = translate(wait_key())
    Select
      When c = "F" Then Call send_file dir_file
      When c = "H" Then Call send_file help_file
      When c = "G" | c = "-1" Then Return
      Otherwise nop
    End
  End

ask: procedure expose port crlf
  Parse arg prompt, hidden
  Call Put_s crlf||prompt,port
  text = ""
  Do forever
    c = wait_key()
    If c = "-1" Then Return text
    If c = '0d'x Then Return text
    If c = '08'x Then Do
      If length(text) > 0 Then text = left(text, length(text) - 1)
      Iterate
    End
    text = text||c
    If hidden Then Call Put_s "*",port
    Else Call Put_s c,port
  End

/* A key from the caller; "-1" after a minute of silence or without carrier. */
wait_key: procedure expose port
  Do 60
    c = Get_ch(port)
    If c <> "-1" Then Return c
    If dcd(port) = "0" Then Return "-1"
  End
  Return "-1"

send_file: procedure expose port crlf
  Parse arg name
  Call stream name, "C", "OPEN READ"
  Do while lines(name) > 0
    line = linein(name)
    If left(line,1) = "*" Then Iterate
    Call Put_s strip(line,"T",'0d'x)||crlf,port
  End
  Call stream name, "C", "CLOSE"
  Return

audit: procedure expose audit_file
  Parse arg what
  Call lineout audit_file, date() time() what
  Call lineout audit_file
  Return

screen: procedure
  Parse arg text
  Say text
  Return

syntax_error:
  Say 'REXX error' rc 'in line' sigl':' errortext(rc)
  Exit 1
