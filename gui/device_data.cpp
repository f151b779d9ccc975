/*
 * Makes both types known to Qt by name at run time.
 */
#include "device_data.h"

void registerDeviceMetaTypes() {
  qRegisterMetaType<Device>("Device");
  qRegisterMetaType<DeviceInfo>("DeviceInfo");
}
