// The status-router image in the emulated PEI core, on HOB lists and call sequences made
// from the input, against a model of the packet walk and of Register, Unregister and
// ReportStatusCode written here from their description. Image and model must agree on
// every result, on the callbacks each dispatch reaches, in order, and on the packets a
// walk finds in the HOB list at the end; the core must find no fault: no write outside
// the module's HOBs and its stack, no broken convention, no walk that never ends. The
// module's own paths through its code reach libFuzzer as extra coverage counters, one per
// pair of blocks run one after the other.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "pei_core.h"

using namespace kivo::status_router;

namespace {

constexpr uint32_t kCallbacks = 24;  // few, so that the same ones come back
constexpr uint32_t kPastTheCount = 3000;  // callbacks in slots at or above a count
constexpr size_t kMostHobs = 12;
constexpr size_t kMostCalls = 64;
constexpr uint16_t kHobTypeEndOfList = 0xFFFF;

constexpr size_t kModuleEdges = 4096;
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t module_edges[kModuleEdges];

struct ModelPacket {
  uint64_t count = 0;
  std::array<uint64_t, kPacketSlots> slots{};
};

// The packets that a walk of the HOB list reaches, in order. A HOB shorter than a header,
// or an end HOB, before the end of the list hides everything after it, the packets the
// module creates there included.
struct Model {
  std::vector<ModelPacket> packets;
  bool walk_ends_early = false;

  uint64_t Register(uint64_t callback) {
    if (callback == 0) return kEfiInvalidParameter;
    ModelPacket* chosen = nullptr;
    uint64_t index = 0;
    for (ModelPacket& packet : packets) {
      if (chosen == nullptr && packet.count < kPacketSlots) {
        chosen = &packet;
        index = packet.count;
      }
      for (uint64_t i = 0; i < packet.count; ++i) {
        if (packet.slots[i] == callback) return kEfiAlreadyStarted;
        if (chosen == nullptr && packet.slots[i] == 0) {
          chosen = &packet;
          index = i;
        }
      }
    }
    if (chosen == nullptr) {
      ModelPacket fresh;
      fresh.slots[0] = callback;
      fresh.count = 1;
      if (!walk_ends_early) packets.push_back(fresh);
      return kEfiSuccess;
    }
    chosen->slots[index] = callback;
    if (index == chosen->count) ++chosen->count;
    return kEfiSuccess;
  }

  uint64_t Unregister(uint64_t callback) {
    if (callback == 0) return kEfiInvalidParameter;
    for (ModelPacket& packet : packets) {
      for (uint64_t i = 0; i < packet.count; ++i) {
        if (packet.slots[i] == callback) {
          packet.slots[i] = 0;
          return kEfiSuccess;
        }
      }
    }
    return kEfiNotFound;
  }

  std::vector<uint32_t> Dispatch() const {
    std::vector<uint32_t> reached;
    for (const ModelPacket& packet : packets) {
      for (uint64_t i = 0; i < packet.count; ++i) {
        if (packet.slots[i] != 0) {
          reached.push_back(static_cast<uint32_t>(
              (packet.slots[i] - PeiCore::CallbackAddress(0)) / PeiCore::kCallbackStride));
        }
      }
    }
    return reached;
  }
};

uint64_t Callback(FuzzedDataProvider& input) {
  const uint32_t index = input.ConsumeIntegralInRange<uint32_t>(0, kCallbacks);
  return index == kCallbacks ? 0 : PeiCore::CallbackAddress(index);
}

// Packets and other modules' HOBs from the input, added to the model as a walk sees them.
std::vector<HobBefore> HobsFrom(FuzzedDataProvider& input, Model& model) {
  std::vector<HobBefore> hobs;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, kMostHobs);
  for (size_t n = 0; n < count && input.remaining_bytes() > 0; ++n) {
    if (input.ConsumeBool()) {
      PresetPacket preset;
      preset.count = input.ConsumeIntegralInRange<uint64_t>(0, kPacketSlots);
      for (uint64_t i = 0; i < kPacketSlots; ++i) {
        preset.slots[i] = i < preset.count ? (input.ConsumeBool() ? Callback(input) : 0)
                                           : PeiCore::CallbackAddress(kPastTheCount + i);
      }
      if (!model.walk_ends_early) model.packets.push_back({preset.count, preset.slots});
      hobs.push_back(preset);
      continue;
    }
    OtherHob other;
    other.type = input.ConsumeBool() ? kHobTypeGuidExtension : input.ConsumeIntegral<uint16_t>();
    other.length = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint16_t>(0, 7)
                                       : input.ConsumeIntegralInRange<uint16_t>(8, 160);
    // Near the packet name, but never a packet: a GUID HOB's name differs in one byte.
    other.name = kCallbackPacketGuid.Bytes();
    const size_t flipped = input.ConsumeIntegralInRange<size_t>(0, 15);
    const uint8_t by = input.ConsumeIntegral<uint8_t>();
    if (other.type == kHobTypeGuidExtension || by != 0) other.name[flipped] ^= by == 0 ? 1 : by;
    if (other.length < 8 || other.type == kHobTypeEndOfList) model.walk_ends_early = true;
    hobs.push_back(other);
  }
  return hobs;
}

// The packets in the guest's HOB list as the described walk finds them.
std::vector<ModelPacket> PacketsIn(PeiCore& core) {
  std::vector<ModelPacket> packets;
  const auto name = kCallbackPacketGuid.Bytes();
  for (const Hob& hob : core.Hobs()) {
    if (hob.type == kHobTypeEndOfList || hob.length < 8) break;
    if (hob.type != kHobTypeGuidExtension) continue;
    const auto bytes = core.Read(hob.address + 8, 16);
    if (!std::equal(bytes.begin(), bytes.end(), name.begin())) continue;
    ModelPacket packet;
    packet.count = core.Read64(hob.address + 24);
    FUZZ_CHECK(packet.count <= kPacketSlots, "a count above 64");
    for (uint64_t i = 0; i < packet.count; ++i) packet.slots[i] = core.Read64(hob.address + 32 + 8 * i);
    packets.push_back(packet);
  }
  return packets;
}

bool SamePackets(const std::vector<ModelPacket>& a, const std::vector<ModelPacket>& b) {
  if (a.size() != b.size()) return false;
  for (size_t p = 0; p < a.size(); ++p) {
    if (a[p].count != b[p].count) return false;
    for (uint64_t i = 0; i < a[p].count; ++i) {
      if (a[p].slots[i] != b[p].slots[i]) return false;
    }
  }
  return true;
}

std::string Faults(const PeiCore& core) {
  std::string text;
  for (const std::string& fault : core.faults()) text += fault + "; ";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Model model;
  PeiCoreOptions options;
  options.hobs_before = HobsFrom(input, model);
  if (!model.walk_ends_early) model.packets.emplace_back();  // the entry point's packet

  std::string error;
  auto core = PeiCore::Boot(STATUS_ROUTER_IMAGE, options, &error);
  FUZZ_CHECK(core != nullptr, error);
  FUZZ_CHECK(core->entry_status() == kEfiSuccess, "the entry point failed");
  uint64_t previous = 0;
  core->ObserveModuleBlocks([&](uint64_t address) {
    const uint64_t block = address - core->image_base();
    ++module_edges[(block ^ previous) % kModuleEdges];
    previous = block >> 1;
  });

  for (size_t n = 0; n < kMostCalls && input.remaining_bytes() > 0; ++n) {
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        const uint64_t callback = Callback(input);
        FUZZ_CHECK(core->Register(callback) == model.Register(callback), "Register's result");
        break;
      }
      case 1: {
        const uint64_t callback = Callback(input);
        FUZZ_CHECK(core->Unregister(callback) == model.Unregister(callback), "Unregister's result");
        break;
      }
      default: {
        const CallbackCall sent{0,
                                core->pei_services(),
                                input.ConsumeIntegral<uint32_t>(),
                                input.ConsumeIntegral<uint32_t>(),
                                input.ConsumeIntegral<uint32_t>(),
                                input.ConsumeBool() ? 0 : PeiCore::kScratch,
                                input.ConsumeBool() ? 0 : PeiCore::kScratch + 0x100};
        core->ClearRecords();
        FUZZ_CHECK(core->ReportStatusCode(sent.pei_services, sent.type, sent.value, sent.instance,
                                          sent.caller_id, sent.data) == kEfiSuccess,
                   "ReportStatusCode's result");
        std::vector<uint32_t> reached;
        for (CallbackCall call : core->callback_calls()) {
          reached.push_back(call.callback);
          call.callback = 0;
          FUZZ_CHECK(call == sent, "the parameters a callback gets");
        }
        FUZZ_CHECK(reached == model.Dispatch(), "the callbacks a dispatch reaches");
        break;
      }
    }
    FUZZ_CHECK(core->faults().empty(), Faults(*core));
  }
  FUZZ_CHECK(SamePackets(PacketsIn(*core), model.packets), "the packets in the HOB list");
  FUZZ_CHECK(core->faults().empty(), Faults(*core));
  return 0;
}
