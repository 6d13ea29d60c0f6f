' A script client fetching an image: GetImage with variables for Path and Data, as
' scripts pass them (references to variants). Wine's script host has no working Sleep:
' the waits ask the service again and again, bounded by the clock.
Set o = CreateObject("Zqstart.zqusb")
started = Timer
Do While (o.SensorType = 255 Or (o.StatusFW And 15) <> 4) And Timer - started < 30
Loop
o.NoXRayGrab
started = Timer
Do While o.IsImageGrabbed = 0 And Timer - started < 30
Loop
Dim path, data
result = o.GetImage(path, data, 2)
WScript.Echo "GetImage=" & result
WScript.Echo "Path=" & Left(path, InStr(path, Chr(0)) - 1)
' Wine's script engine sizes no byte arrays: the type tells that the bitmap arrived.
WScript.Echo "DataVarType=" & VarType(data)
WScript.Echo "DimX=" & o.DimX & " DimY=" & o.DimY
WScript.Echo "done"
