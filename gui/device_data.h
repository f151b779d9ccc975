// How the window's item models keep device data: every row stores its key and
// its Device / DeviceInfo values under DeviceDataRole, as variants of the
// metatypes "Device" and "DeviceInfo".
#pragma once

#include <QMetaType>
#include <Qt>

#include <tandrel/device.h>
#include <tandrel/device_info.h>

// The metatype names are the bare class names, so that they read the same in
// every variant whatever namespace the library puts its classes in.
using Device = brannic::Device;
using DeviceInfo = brannic::DeviceInfo;

Q_DECLARE_METATYPE(Device)
Q_DECLARE_METATYPE(DeviceInfo)

constexpr int DeviceDataRole = Qt::UserRole + 1;

// Registers "Device" and "DeviceInfo" with Qt's type system; safe to repeat.
void registerDeviceMetaTypes();
