# Pitch of a 16 kHz mono sound at the frame centres of the analysis, (j + 1) * 10 ms, one
# value a line in Hz (0 where unvoiced); frame count = samples / 160.
form Pitch track
  sentence input
  sentence output
  positive floor 55
  positive ceiling 450
endform
sound = Read from file: input$
nSamples = Get number of samples
nFrames = floor (nSamples / 160)
pitch = To Pitch: 0.01, floor, ceiling
deleteFile: output$
for j from 0 to nFrames - 1
  f0 = Get value at time: (j + 1) * 0.01, "Hertz", "linear"
  if f0 = undefined
    f0 = 0
  endif
  appendFileLine: output$, fixed$ (f0, 3)
endfor
