// The session's audio endpoints are the machine root's "audio.json": each
// flow's endpoints in enumeration order with their identifiers, states, volume
// controls and friendly names, the identifier Windows names as each role's
// default, and the HRESULTs a test makes calls fail with. A missing file is a
// session without audio hardware.

#include "platform/audio_endpoints.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf16.h"
#include "json/record.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// The HRESULT fields are absent when the call succeeds.
struct AudioEndpointModel {
  // The empty default stands when the file gives no identifier. Default lookup compares this text
  // exactly and takes the first endpoint that has it.
  std::string id{};
  // This default and the one in the JSON table are separate: the table serves endpoints read from
  // the file, this one serves the device made for a default that is not listed. Change both
  // together.
  std::uint32_t state = kDeviceStateActive;
  // Absent: the control cannot be read.
  std::optional<bool> muted{};
  std::optional<double> volume{};
  // Absent: the property store holds no friendly name.
  std::optional<std::string> friendly_name{};
  // Consulted only when the collection hands out an endpoint by index. The same endpoint opened as
  // a role's default ignores it, so a test can fail one route and leave the other working.
  std::optional<std::uint32_t> item_result{};
  std::optional<std::uint32_t> state_result{};
  std::optional<std::uint32_t> activate_result{};

  static const json::RecordTable<AudioEndpointModel> json_table;
};

struct AudioFlowModel {
  std::vector<AudioEndpointModel> endpoints{};
  // By role ("console", "multimedia", "communications"): the default's
  // identifier, which need not be listed; a role missing here has no device.
  std::map<std::string, std::string> defaults{};
  // Looked up before `defaults`, so a role with an entry in both returns this code and makes no
  // device.
  std::map<std::string, std::uint32_t> default_results{};
  std::optional<std::uint32_t> enumerate_result{};
  // Fails only the count: items of the same collection can still be fetched by index.
  std::optional<std::uint32_t> count_result{};

  static const json::RecordTable<AudioFlowModel> json_table;
};

// A default-constructed value is what a missing file gives: initialising succeeds, both flows
// count zero endpoints, and each role's default answers kHResultNotFound.
struct AudioMachine {
  std::optional<std::uint32_t> initialize_result{};
  std::optional<std::uint32_t> enumerator_result{};
  AudioFlowModel render{};
  AudioFlowModel capture{};

  static const json::RecordTable<AudioMachine> json_table;
};

// The fields with no default marker are the std::optional members, whose emptiness carries meaning
// of its own.
const json::RecordTable<AudioEndpointModel> AudioEndpointModel::json_table{
    "AudioEndpointModel",
    json::Strict,
    json::field("id", &AudioEndpointModel::id, json::defaulted),
    json::field("state", &AudioEndpointModel::state, json::defaults_to(kDeviceStateActive)),
    json::field("muted", &AudioEndpointModel::muted),
    json::field("volume", &AudioEndpointModel::volume),
    json::field("friendlyName", &AudioEndpointModel::friendly_name),
    json::field("itemResult", &AudioEndpointModel::item_result),
    json::field("stateResult", &AudioEndpointModel::state_result),
    json::field("activateResult", &AudioEndpointModel::activate_result)};

const json::RecordTable<AudioFlowModel> AudioFlowModel::json_table{
    "AudioFlowModel",
    json::Strict,
    json::field("endpoints", &AudioFlowModel::endpoints, json::defaulted),
    json::field("defaults", &AudioFlowModel::defaults, json::defaulted),
    json::field("defaultResults", &AudioFlowModel::default_results, json::defaulted),
    json::field("enumerateResult", &AudioFlowModel::enumerate_result),
    json::field("countResult", &AudioFlowModel::count_result)};

const json::RecordTable<AudioMachine> AudioMachine::json_table{
    "AudioMachine",
    json::Strict,
    json::field("initializeResult", &AudioMachine::initialize_result),
    json::field("enumeratorResult", &AudioMachine::enumerator_result),
    json::field("render", &AudioMachine::render, json::defaulted),
    json::field("capture", &AudioMachine::capture, json::defaulted)};

// A text as Windows hands it over: its UTF-16 units and the terminating zero.
std::u16string audio_wide_text(std::string_view utf8) {
  std::u16string units = base::encode_utf16(utf8);
  // The zero counts in the size: "ab" becomes three units and an empty text one.
  units.push_back(u'\0');
  return units;
}

class ModelEndpointVolume final : public AudioEndpointVolume {
 public:
  explicit ModelEndpointVolume(const AudioEndpointModel& model) : model_(model) {}
  HResult mute(bool& muted) override {
    // On failure the caller's variable keeps its earlier value; the other getters that return a
    // result code early do the same.
    if (!model_.muted) return kHResultFail;
    muted = *model_.muted;
    return kHResultOk;
  }
  HResult master_volume_scalar(float& scalar) override {
    if (!model_.volume) return kHResultFail;
    // Narrowed to float without clamping, so 1.5 in the file reaches the caller as 1.5.
    scalar = static_cast<float>(*model_.volume);
    return kHResultOk;
  }

 private:
  // A copy, so the control stays usable after the device that activated it is gone.
  AudioEndpointModel model_;
};

class ModelAudioDevice final : public AudioDevice {
 public:
  explicit ModelAudioDevice(AudioEndpointModel model) : model_(std::move(model)) {}
  HResult id(std::u16string& units) override {
    units = audio_wide_text(model_.id);
    return kHResultOk;
  }
  HResult state(std::uint32_t& state) override {
    // The presence of a code decides, not its value: even a stored 0 returns here and leaves
    // `state` unset.
    if (model_.state_result) return *model_.state_result;
    state = model_.state;
    return kHResultOk;
  }
  HResult activate_volume(std::unique_ptr<AudioEndpointVolume>& volume) override {
    if (model_.activate_result) return *model_.activate_result;
    volume = std::make_unique<ModelEndpointVolume>(model_);
    return kHResultOk;
  }
  HResult friendly_name(std::uint16_t& variant_type, std::u16string& units) override {
    // Both outputs are reset first because a missing name is still a success: the caller sees type
    // 0 and no units, and has to check the type. A name that is present but empty gives
    // kVariantWideString and the single terminating zero.
    units.clear();
    variant_type = 0;
    if (model_.friendly_name) {
      variant_type = kVariantWideString;
      units = audio_wide_text(*model_.friendly_name);
    }
    return kHResultOk;
  }

 private:
  AudioEndpointModel model_;
};

class ModelDeviceCollection final : public AudioDeviceCollection {
 public:
  explicit ModelDeviceCollection(const AudioFlowModel& flow) : flow_(flow) {}
  HResult count(std::uint32_t& count) override {
    if (flow_.count_result) return *flow_.count_result;
    count = static_cast<std::uint32_t>(flow_.endpoints.size());
    return kHResultOk;
  }
  HResult item(std::uint32_t index, std::unique_ptr<AudioDevice>& device) override {
    // The bounds check comes before the indexing. With two endpoints, 0 and 1 are valid and 2 gets
    // kHResultFail.
    if (index >= flow_.endpoints.size()) return kHResultFail;
    const AudioEndpointModel& model = flow_.endpoints[index];
    if (model.item_result) return *model.item_result;
    device = std::make_unique<ModelAudioDevice>(model);
    return kHResultOk;
  }

 private:
  // Refers into the machine owned by ModelAudioSystem, so a collection may outlive its enumerator
  // but not the audio system. Devices copy their model and have no such limit.
  const AudioFlowModel& flow_;
};

// These spellings are the keys of both `defaults` and `default_results`, so changing one here cuts
// off the entries in existing machine files.
std::string_view audio_role_key(AudioDeviceRole role) {
  switch (role) {
    case AudioDeviceRole::console: return "console";
    case AudioDeviceRole::multimedia: return "multimedia";
    case AudioDeviceRole::communications: return "communications";
  }
  return "";
}

class ModelDeviceEnumerator final : public AudioDeviceEnumerator {
 public:
  explicit ModelDeviceEnumerator(const AudioMachine& machine) : machine_(machine) {}
  HResult endpoints(AudioDataFlow flow, std::unique_ptr<AudioDeviceCollection>& collection) override {
    const AudioFlowModel& model = flow_model(flow);
    if (model.enumerate_result) return *model.enumerate_result;
    collection = std::make_unique<ModelDeviceCollection>(model);
    return kHResultOk;
  }
  HResult default_endpoint(AudioDataFlow flow, AudioDeviceRole role, std::unique_ptr<AudioDevice>& device) override {
    const AudioFlowModel& model = flow_model(flow);
    const std::string key(audio_role_key(role));
    if (const auto failed = model.default_results.find(key); failed != model.default_results.end()) {
      return failed->second;
    }
    const auto chosen = model.defaults.find(key);
    if (chosen == model.defaults.end()) return kHResultNotFound;
    const auto listed = std::ranges::find(model.endpoints, chosen->second, &AudioEndpointModel::id);
    // An identifier missing from the list still yields a device: active, with no friendly name,
    // and with a volume control whose reads both fail. A listed one brings its own state, volume
    // and failure codes.
    device = std::make_unique<ModelAudioDevice>(
        listed != model.endpoints.end() ? *listed : AudioEndpointModel{.id = chosen->second});
    return kHResultOk;
  }

 private:
  const AudioFlowModel& flow_model(AudioDataFlow flow) const {
    // Whatever is not render is answered from capture.
    return flow == AudioDataFlow::render ? machine_.render : machine_.capture;
  }

  // Borrowed from the ModelAudioSystem that made this enumerator, which therefore has to outlive
  // it.
  const AudioMachine& machine_;
};

class ModelAudioSystem final : public AudioSystem {
 public:
  explicit ModelAudioSystem(AudioMachine machine) : machine_(std::move(machine)) {}
  HResult initialize() override { return machine_.initialize_result.value_or(kHResultOk); }
  // Nothing is acquired by initialize(), so there is nothing to undo, and the model does not check
  // that the two calls are paired.
  void uninitialize() override {}
  HResult create_enumerator(std::unique_ptr<AudioDeviceEnumerator>& enumerator) override {
    if (machine_.enumerator_result) return *machine_.enumerator_result;
    enumerator = std::make_unique<ModelDeviceEnumerator>(machine_);
    return kHResultOk;
  }

 private:
  // The one owned copy of the machine; enumerators and collections point into it, so it must stay
  // in place and unchanged while they live.
  AudioMachine machine_;
};

}  // namespace

Result<std::unique_ptr<AudioSystem>> open_audio_system() {
  auto root = current_machine_root();
  if (!root) return std::unexpected(root.error());
  // Two layers of answer: the outer one is a failed read, which is passed on, and the inner
  // optional is empty when there is no file, which leaves `machine` at its defaults.
  auto bytes = root->read_optional_file(kAudioFile);
  if (!bytes) return std::unexpected(bytes.error());
  AudioMachine machine;
  if (*bytes) {
    // A file that exists but does not parse fails the whole call, naming its path, so a mistake in
    // it cannot pass for a session without audio hardware.
    auto read = json::read<AudioMachine>(**bytes);
    if (!read) {
      return std::unexpected(
          with_context("Invalid machine file " + root->file(kAudioFile).string() + ": ", read.error()));
    }
    machine = std::move(*read);
  }
  return std::unique_ptr<AudioSystem>(std::make_unique<ModelAudioSystem>(std::move(machine)));
}

}  // namespace quillet::platform
