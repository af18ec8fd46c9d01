// The vibrator device of model 135 ("QVB1:"), switched by a control request without buffers.
#pragma once

// Opens "QVB1:", asks it to switch on (2048) or off (2049) and closes it; nothing is
// reported when the device is not there.
void qxWavDrvVibrate(int on);
