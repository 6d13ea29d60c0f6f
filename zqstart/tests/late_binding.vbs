' A script client of the sensor service: late binding only, as scripts use it.
Set o = CreateObject("Zqstart.zqusb")
WScript.Echo "Version=" & o.Version
o.IntegrationTime = 250
WScript.Echo "IntegrationTime=" & o.IntegrationTime
o.FinalLocation = "C:\script images"
WScript.Echo "FinalLocation=" & o.FinalLocation & "|"
WScript.Echo "FinalLocationLength=" & Len(o.FinalLocation)
Dim path, data
result = o.GetImage(path, data, 0)
WScript.Echo "GetImage=" & result & " PathLength=" & Len(path)
o.FireEvent
o.NoXRayGrab
WScript.Echo "StatusFW=" & o.StatusFW
WScript.Echo "done"
