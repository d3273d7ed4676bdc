#pragma once

// The audio endpoints as the Core Audio COM interfaces report them: the
// apartment, the device enumerator, each flow's endpoint collection, each
// endpoint's identifier, state, volume controls and friendly name, and the
// default endpoint of each flow and role. Every call answers Windows' HRESULT;
// an interface comes back owned by the caller, or empty when a call succeeds
// without one. Nothing here plays, records or changes a setting.

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace quillet::platform {

using HResult = std::uint32_t;

inline constexpr HResult kHResultOk = 0;
// E_FAIL, RPC_E_CHANGED_MODE and E_NOTFOUND (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)).
inline constexpr HResult kHResultFail = 0x8000'4005;
inline constexpr HResult kHResultChangedMode = 0x8001'0106;
inline constexpr HResult kHResultNotFound = 0x8007'0490;

// EDataFlow and ERole.
enum class AudioDataFlow : std::uint8_t { render = 0, capture = 1 };
enum class AudioDeviceRole : std::uint8_t { console = 0, multimedia = 1, communications = 2 };

// DEVICE_STATE_ bits.
inline constexpr std::uint32_t kDeviceStateActive = 0x1;
inline constexpr std::uint32_t kDeviceStateDisabled = 0x2;
inline constexpr std::uint32_t kDeviceStateNotPresent = 0x4;
inline constexpr std::uint32_t kDeviceStateUnplugged = 0x8;

// VT_LPWSTR, the variant type of a friendly name.
inline constexpr std::uint16_t kVariantWideString = 31;

// IAudioEndpointVolume.
class AudioEndpointVolume {
 public:
  virtual ~AudioEndpointVolume() = default;
  // GetMute.
  virtual HResult mute(bool& muted) = 0;
  // GetMasterVolumeLevelScalar.
  virtual HResult master_volume_scalar(float& scalar) = 0;
};

// IMMDevice with its property store.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The identifier's UTF-16 units as Windows hands them over, up to and
  // including the terminating zero; the caller bounds what it reads.
  // GetId.
  virtual HResult id(std::u16string& units) = 0;
  // GetState.
  virtual HResult state(std::uint32_t& state) = 0;
  virtual HResult activate_volume(std::unique_ptr<AudioEndpointVolume>& volume) = 0;
  // PKEY_Device_FriendlyName from the property store opened for reading: the
  // variant's type and, for a wide string, its units as `id` gives them.
  virtual HResult friendly_name(std::uint16_t& variant_type, std::u16string& units) = 0;
};

// IMMDeviceCollection.
class AudioDeviceCollection {
 public:
  virtual ~AudioDeviceCollection() = default;
  virtual HResult count(std::uint32_t& count) = 0;
  virtual HResult item(std::uint32_t index, std::unique_ptr<AudioDevice>& device) = 0;
};

// IMMDeviceEnumerator.
class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  // EnumAudioEndpoints with DEVICE_STATEMASK_ALL.
  virtual HResult endpoints(AudioDataFlow flow, std::unique_ptr<AudioDeviceCollection>& collection) = 0;
  // GetDefaultAudioEndpoint.
  virtual HResult default_endpoint(AudioDataFlow flow, AudioDeviceRole role, std::unique_ptr<AudioDevice>& device) = 0;
};

// The thread's COM apartment and the enumerator's creation.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // CoInitializeEx for the multithreaded apartment.
  virtual HResult initialize() = 0;
  // CoUninitialize, called only after a successful `initialize`.
  virtual void uninitialize() = 0;
  // CoCreateInstance of the MMDeviceEnumerator, in process.
  virtual HResult create_enumerator(std::unique_ptr<AudioDeviceEnumerator>& enumerator) = 0;
};

// The audio endpoints of this session; a failure when the machine cannot be read at all.
Result<std::unique_ptr<AudioSystem>> open_audio_system();

}  // namespace quillet::platform
