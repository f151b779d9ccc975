// The controller library's whole public interface, for front-ends that drive
// the lumaport daemon: devices, the controller and its event handler.
#pragma once

#include "tandrel/controller.h"
#include "tandrel/device.h"
#include "tandrel/device_info.h"
#include "tandrel/event_handler.h"
#include "tandrel/text.h"
