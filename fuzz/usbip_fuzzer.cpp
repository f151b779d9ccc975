// The USB/IP decoders on arbitrary bytes, as a server or a client would get
// them: never a crash, and whatever decodes encodes back to the same meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "usbip/usbip_messages.h"

using namespace lumaportd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<UsbipDevice> devices = decodeDevlistReply(bytes);
    if (decodeDevlistReply(encodeDevlistReply(devices)) != devices) std::abort();
  } catch (const UsbipError&) {
  }
  try {
    const std::optional<UsbipDevice> device = decodeImportReply(bytes);
    if (!(decodeImportReply(encodeImportReply(device)) == device)) std::abort();
  } catch (const UsbipError&) {
  }
  if (size == usbip::kHeaderSize + usbip::kBusidSize) {
    try {
      expectHeader(bytes.substr(0, usbip::kHeaderSize), usbip::kRequestImport);
      const std::string busid = decodeBusid(bytes.substr(usbip::kHeaderSize));
      if (encodeImportRequest(busid).substr(usbip::kHeaderSize, busid.size()) != busid) {
        std::abort();
      }
    } catch (const UsbipError&) {
    }
  }
  return 0;
}
