// The vibrator device of model 135.
#include "media/vibrator_device.h"

#include "os/kernel/power.h"

void qxWavDrvVibrate(int on) {
  os::StreamDeviceControl(u"QVB1:", on ? os::IOCTL_VIBRATOR_ON : os::IOCTL_VIBRATOR_OFF);
}
