// The status-router image, run in the emulated PEI core, driven as other PEI modules
// drive it: through the two PPIs it installs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "pei_core.h"

namespace kivo::status_router {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr size_t kPacketSize = 544;
constexpr uint64_t kSlots = kPacketSlots;

uint64_t Cb(uint32_t index) { return PeiCore::CallbackAddress(index); }

// A packet that is in the HOB list before the module runs. The slots at or above its count
// hold callbacks that nobody registered, from kUnregistered on, so that reading one shows.
constexpr uint32_t kUnregistered = 3000;
PresetPacket Preset(const std::vector<uint64_t>& slots) {
  PresetPacket packet;
  packet.count = slots.size();
  for (uint32_t i = 0; i < kSlots; ++i) packet.slots[i] = i < slots.size() ? slots[i] : Cb(kUnregistered + i);
  return packet;
}

struct Packet {
  uint64_t address;
  uint64_t count;
  std::vector<uint64_t> slots;  // the first `count` slots
};

class RouterTest : public ::testing::Test {
 protected:
  void Boot(const PeiCoreOptions& options = {}) {
    std::string error;
    core_ = PeiCore::Boot(STATUS_ROUTER_IMAGE, options, &error);
    ASSERT_TRUE(core_) << error;
    ASSERT_EQ(core_->entry_status(), kEfiSuccess);
    ASSERT_THAT(core_->faults(), IsEmpty());
  }
  void SetUp() override { Boot(); }
  void TearDown() override {
    if (core_) {
      EXPECT_THAT(core_->faults(), IsEmpty());
    }
  }

  void RegisterRange(uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) ASSERT_EQ(core_->Register(Cb(i)), kEfiSuccess) << i;
  }

  // Reports one status code and gives the indices of the callbacks it reached, in order.
  std::vector<uint32_t> Dispatch() {
    core_->ClearRecords();
    EXPECT_EQ(core_->ReportStatusCode(core_->pei_services(), 0x00000002, 0x03051005, 0, 0, 0),
              kEfiSuccess);
    std::vector<uint32_t> reached;
    for (const CallbackCall& call : core_->callback_calls()) reached.push_back(call.callback);
    return reached;
  }

  std::vector<Packet> Packets() {
    std::vector<Packet> packets;
    const auto name = kCallbackPacketGuid.Bytes();
    for (const Hob& hob : core_->Hobs()) {
      if (hob.type != kHobTypeGuidExtension) continue;
      const auto bytes = core_->Read(hob.address, hob.length);
      if (std::memcmp(bytes.data() + 8, name.data(), 16) != 0) continue;
      Packet packet{hob.address, core_->Read64(hob.address + 24), {}};
      for (uint64_t i = 0; i < packet.count && i < kSlots; ++i) {
        packet.slots.push_back(core_->Read64(hob.address + 32 + 8 * i));
      }
      packets.push_back(packet);
    }
    return packets;
  }

  bool InImage(uint64_t address) const {
    return address >= core_->image_base() && address < core_->image_base() + core_->image_size();
  }

  std::unique_ptr<PeiCore> core_;
};

std::vector<uint32_t> Indices(uint32_t first, uint32_t end) {
  std::vector<uint32_t> v;
  for (uint32_t i = first; i < end; ++i) v.push_back(i);
  return v;
}

// ---- Entry: the PPIs and the first packet ----

TEST_F(RouterTest, EntryInstallsBothPpisFromTheImage) {
  for (const Guid& guid : {kRscHandlerPpiGuid, kStatusCodePpiGuid}) {
    auto located = core_->LocatePpi(guid, 0);
    ASSERT_TRUE(located);
    EXPECT_TRUE(InImage(located->descriptor));
    EXPECT_TRUE(InImage(located->interface));
    EXPECT_EQ(core_->Read64(located->descriptor), kPpiFlagPpi | kPpiFlagTerminateList);
    EXPECT_TRUE(InImage(core_->Read64(located->interface)));
    EXPECT_FALSE(core_->LocatePpi(guid, 1)) << "installed once";
  }
  const auto handler = core_->LocatePpi(kRscHandlerPpiGuid, 0);
  EXPECT_TRUE(InImage(core_->Read64(handler->interface + 8)));

  std::vector<Service> services;
  for (const ServiceCall& call : core_->service_calls()) services.push_back(call.service);
  EXPECT_THAT(services, ElementsAre(Service::CreateHob, Service::InstallPpi, Service::LocatePpi,
                                    Service::InstallPpi));
  EXPECT_EQ(core_->service_calls()[1].args[0], handler->descriptor);
}

TEST_F(RouterTest, EntryCreatesOneEmptyPacketAtTheEndOfTheHobList) {
  const std::vector<Hob> hobs = core_->Hobs();
  ASSERT_GE(hobs.size(), 3u);
  EXPECT_EQ(hobs.front().type, kHobTypeHandoff);
  EXPECT_EQ(hobs.back().type, kHobTypeEnd);
  const Hob& packet = hobs[hobs.size() - 2];
  EXPECT_EQ(packet.type, kHobTypeGuidExtension);
  EXPECT_EQ(packet.length, kPacketSize);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].address, packet.address);
  EXPECT_EQ(packets[0].count, 0u);
}

// An earlier module's status-code PPI is taken over, not joined: locating the PPI now
// yields this module's descriptor and ReportStatusCode, and the earlier one is gone.
TEST(RouterEarlierPpiTest, StatusCodePpiInstalledEarlierIsReplaced) {
  std::string error;
  PeiCoreOptions options;
  options.earlier_status_code_ppi = true;
  auto core = PeiCore::Boot(STATUS_ROUTER_IMAGE, options, &error);
  ASSERT_TRUE(core) << error;
  ASSERT_NE(core->earlier_descriptor(), 0u);
  const auto located = core->LocatePpi(kStatusCodePpiGuid, 0);
  ASSERT_TRUE(located);
  EXPECT_NE(located->descriptor, core->earlier_descriptor());
  const uint64_t report = core->Read64(located->interface);
  EXPECT_GE(report, core->image_base());
  EXPECT_LT(report, core->image_base() + core->image_size());
  EXPECT_FALSE(core->LocatePpi(kStatusCodePpiGuid, 1));
  const ServiceCall& last = core->service_calls().back();
  EXPECT_EQ(last.service, Service::ReInstallPpi);
  EXPECT_EQ(last.args[0], core->earlier_descriptor());
  EXPECT_EQ(last.args[1], located->descriptor);

  // A status code reported through the located PPI reaches a registered callback; the
  // earlier module's function would be reported as a fault by the core.
  ASSERT_EQ(core->Register(PeiCore::CallbackAddress(0)), kEfiSuccess);
  EXPECT_EQ(core->ReportStatusCode(core->pei_services(), 1, 2, 3, 0, 0), kEfiSuccess);
  EXPECT_EQ(core->callback_calls().size(), 1u);
  EXPECT_THAT(core->faults(), IsEmpty());
}

// The image works wherever it is loaded, above 4 GiB too, which it can only do when every
// address it holds is relocated in full.
class RouterLoadBaseTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(RouterLoadBaseTest, WorksAtAnyBase) {
  std::string error;
  PeiCoreOptions options;
  options.load_base = GetParam();
  auto core = PeiCore::Boot(STATUS_ROUTER_IMAGE, options, &error);
  ASSERT_TRUE(core) << error;
  EXPECT_EQ(core->entry_status(), kEfiSuccess);
  EXPECT_EQ(core->Register(PeiCore::CallbackAddress(7)), kEfiSuccess);
  EXPECT_EQ(core->ReportStatusCode(core->pei_services(), 1, 2, 3, 0, 0), kEfiSuccess);
  ASSERT_EQ(core->callback_calls().size(), 1u);
  EXPECT_EQ(core->callback_calls()[0].callback, 7u);
  EXPECT_THAT(core->faults(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Bases, RouterLoadBaseTest,
                         ::testing::Values(0x00400000ull, 0x7F0000000ull, 0x123456780000ull));

// The module keeps no services pointer of its own anywhere: after the core has moved the
// table and the pointer, every service call comes with the new one.
TEST_F(RouterTest, ServicesAreFoundAnewAfterTheCoreMovesThem) {
  RegisterRange(0, 64);
  const uint64_t before = core_->pei_services();
  core_->MoveServicesPointer();
  ASSERT_NE(core_->pei_services(), before);
  core_->ClearRecords();
  RegisterRange(64, 66);
  ASSERT_EQ(core_->Unregister(Cb(0)), kEfiSuccess);
  EXPECT_THAT(Dispatch(), ElementsAreArray(Indices(1, 66)));
  EXPECT_FALSE(core_->service_calls().empty());
}

// The entry point's services parameter is not the services pointer: a module that used
// it would call the decoy table's services, or read through address 0.
class RouterEntryServicesTest : public RouterTest,
                                public ::testing::WithParamInterface<EntryServices> {
  void SetUp() override {}
};

TEST_P(RouterEntryServicesTest, EntryFindsTheServicesThroughTheIdt) {
  PeiCoreOptions options;
  options.entry_services = GetParam();
  Boot(options);
  EXPECT_TRUE(core_->LocatePpi(kRscHandlerPpiGuid, 0));
  EXPECT_TRUE(core_->LocatePpi(kStatusCodePpiGuid, 0));
  EXPECT_EQ(Packets().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Parameters, RouterEntryServicesTest,
                         ::testing::Values(EntryServices::kDecoy, EntryServices::kZero),
                         [](const ::testing::TestParamInfo<EntryServices>& info) {
                           return info.param == EntryServices::kDecoy ? "Decoy" : "Zero";
                         });

// ---- Packets already in the HOB list when the module runs ----

class RouterPresetTest : public RouterTest {
 protected:
  void SetUp() override {}
  // Each packet is followed by another module's HOB, which a walk must step over.
  void BootWith(const std::vector<PresetPacket>& presets) {
    PeiCoreOptions options;
    for (const PresetPacket& preset : presets) {
      options.hobs_before.push_back(preset);
      options.hobs_before.push_back(OtherHob{});
    }
    Boot(options);
  }
};

TEST_F(RouterPresetTest, EntryAddsItsPacketAfterThem) {
  BootWith({Preset({Cb(0)}), Preset({})});
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].address, core_->preset_packets()[0]);
  EXPECT_EQ(packets[1].address, core_->preset_packets()[1]);
  EXPECT_EQ(packets[2].count, 0u);
  EXPECT_EQ(packets[2].address, core_->Hobs()[core_->Hobs().size() - 2].address);
}

TEST_F(RouterPresetTest, DispatchReachesTheirCallbacksInHobOrderUpToEachCount) {
  BootWith({Preset({Cb(0), 0, Cb(1)}), Preset({}), Preset({Cb(2)})});
  EXPECT_THAT(Dispatch(), ElementsAre(0u, 1u, 2u));
  // What lies past a count is no registration: the callback there can be registered.
  ASSERT_EQ(core_->Register(Cb(kUnregistered + 4)), kEfiSuccess);
  EXPECT_THAT(Dispatch(), ElementsAre(0u, 1u, kUnregistered + 4, 2u));
}

TEST_F(RouterPresetTest, RegisterTakesTheEndOfTheFirstPacketWithRoom) {
  std::vector<uint64_t> full;
  for (uint32_t i = 0; i < kSlots; ++i) full.push_back(Cb(i));
  BootWith({Preset(full), Preset({0, Cb(64)})});
  EXPECT_EQ(core_->Register(Cb(3)), kEfiAlreadyStarted) << "in the full packet";
  EXPECT_EQ(core_->Register(Cb(64)), kEfiAlreadyStarted) << "past an emptied slot";
  ASSERT_EQ(core_->Register(Cb(65)), kEfiSuccess);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_THAT(packets[1].slots, ElementsAre(0u, Cb(64), Cb(65)));
  EXPECT_EQ(packets[2].count, 0u) << "the entry's packet stays empty";
  EXPECT_THAT(Dispatch(), ElementsAreArray(Indices(0, 66)));
}

// A callback can be in more than one slot only when packets came that way; Unregister
// empties the first of them in HOB-list order, then index order, and nothing else.
TEST_F(RouterPresetTest, UnregisterEmptiesOnlyTheFirstMatchingSlot) {
  BootWith({Preset({Cb(0), Cb(1), Cb(0)}), Preset({Cb(0)})});
  ASSERT_EQ(core_->Unregister(Cb(0)), kEfiSuccess);
  auto packets = Packets();
  EXPECT_THAT(packets[0].slots, ElementsAre(0u, Cb(1), Cb(0)));
  EXPECT_THAT(packets[1].slots, ElementsAre(Cb(0)));
  EXPECT_THAT(Dispatch(), ElementsAre(1u, 0u, 0u));

  ASSERT_EQ(core_->Unregister(Cb(0)), kEfiSuccess);
  EXPECT_THAT(Dispatch(), ElementsAre(1u, 0u));
  ASSERT_EQ(core_->Unregister(Cb(0)), kEfiSuccess);
  EXPECT_THAT(Dispatch(), ElementsAre(1u));
  EXPECT_EQ(core_->Unregister(Cb(0)), kEfiNotFound);
  packets = Packets();
  EXPECT_THAT(packets[0].slots, ElementsAre(0u, Cb(1), 0u));
  EXPECT_THAT(packets[1].slots, ElementsAre(0u));
}

// ---- A HOB too short for its own header ----

// Stepping over it would go nowhere, or into its own header; the walk ends there as at the
// end of the list, so the packets before it are still used and those after it are not.
class RouterShortHobTest : public RouterTest, public ::testing::WithParamInterface<uint16_t> {
  void SetUp() override {}
};

TEST_P(RouterShortHobTest, EndsEveryWalkOfTheHobList) {
  PeiCoreOptions options;
  options.hobs_before = {Preset({Cb(0)}), OtherHob{kHobTypeUnused, GetParam(), {}},
                         Preset({Cb(5)})};
  Boot(options);
  EXPECT_THAT(Dispatch(), ElementsAre(0u));
  EXPECT_EQ(core_->Register(Cb(0)), kEfiAlreadyStarted);
  EXPECT_EQ(core_->Unregister(Cb(5)), kEfiNotFound);
  EXPECT_EQ(core_->Register(Cb(1)), kEfiSuccess);
  EXPECT_EQ(core_->Read64(core_->preset_packets()[0] + 24), 2u);
  EXPECT_THAT(Dispatch(), ElementsAre(0u, 1u));
  EXPECT_EQ(core_->Unregister(Cb(1)), kEfiSuccess);
  EXPECT_THAT(Dispatch(), ElementsAre(0u));
}

INSTANTIATE_TEST_SUITE_P(Lengths, RouterShortHobTest, ::testing::Values(0, 4, 7));

// ---- The packet in the HOB list, byte by byte ----

TEST_F(RouterTest, PacketBytesFollowTheLayout) {
  RegisterRange(0, 3);
  ASSERT_EQ(core_->Unregister(Cb(1)), kEfiSuccess);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  const auto bytes = core_->Read(packets[0].address, kPacketSize);
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  auto u64 = [&](size_t at) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  EXPECT_EQ(u16(0), 0x0004);
  EXPECT_EQ(u16(2), 544);
  EXPECT_EQ(u64(0) >> 32, 0u) << "reserved";
  const std::vector<uint8_t> name(bytes.begin() + 8, bytes.begin() + 24);
  EXPECT_THAT(name, ElementsAre(0x8C, 0x45, 0x01, 0xE7, 0x00, 0x49, 0xA5, 0x4C, 0xB7, 0x72, 0x3D,
                                0x37, 0x94, 0x9F, 0x79, 0x27));
  EXPECT_EQ(u64(24), 3u);
  EXPECT_EQ(u64(32), Cb(0));
  EXPECT_EQ(u64(40), 0u) << "emptied slot";
  EXPECT_EQ(u64(48), Cb(2));
}

// ---- Register ----

TEST_F(RouterTest, SecondRegistrationOfTheSameCallbackIsRefused) {
  ASSERT_EQ(core_->Register(Cb(0)), kEfiSuccess);
  EXPECT_EQ(core_->Register(Cb(0)), kEfiAlreadyStarted);
  EXPECT_EQ(Packets()[0].count, 1u);
  EXPECT_THAT(Dispatch(), ElementsAre(0u));
}

TEST_F(RouterTest, NullCallbackIsRefusedAndNothingChanges) {
  RegisterRange(0, 2);
  const auto before = core_->Read(PeiCore::kHobBase, PeiCore::kHobSize);
  EXPECT_EQ(core_->Register(0), kEfiInvalidParameter);
  EXPECT_EQ(core_->Read(PeiCore::kHobBase, PeiCore::kHobSize), before);
}

TEST_F(RouterTest, SixtyFifthCallbackOpensASecondPacketAndAllAreCalledInOrder) {
  RegisterRange(0, 65);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].count, 64u);
  EXPECT_EQ(packets[1].count, 1u);
  EXPECT_THAT(packets[1].slots, ElementsAre(Cb(64)));
  EXPECT_THAT(Dispatch(), ElementsAreArray(Indices(0, 65)));
}

// The duplicate test looks at every packet, even once a free slot has been found earlier.
TEST_F(RouterTest, DuplicateInALaterPacketIsFoundPastAnEmptiedSlot) {
  RegisterRange(0, 65);
  ASSERT_EQ(core_->Unregister(Cb(9)), kEfiSuccess);
  EXPECT_EQ(core_->Register(Cb(64)), kEfiAlreadyStarted);
  EXPECT_EQ(core_->Register(Cb(3)), kEfiAlreadyStarted);
  EXPECT_EQ(Packets()[0].slots[9], 0u);
  std::vector<uint32_t> expected = Indices(0, 65);
  expected.erase(expected.begin() + 9);
  EXPECT_THAT(Dispatch(), ElementsAreArray(expected));
}

TEST_F(RouterTest, PacketWithRoomTakesNewCallbackAtItsEnd) {
  RegisterRange(0, 5);
  ASSERT_EQ(core_->Unregister(Cb(2)), kEfiSuccess);
  ASSERT_EQ(core_->Register(Cb(5)), kEfiSuccess);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].count, 6u);
  EXPECT_THAT(packets[0].slots, ElementsAre(Cb(0), Cb(1), 0u, Cb(3), Cb(4), Cb(5)));
  EXPECT_THAT(Dispatch(), ElementsAre(0u, 1u, 3u, 4u, 5u));
}

TEST_F(RouterTest, FullPacketReusesItsEmptiedSlot) {
  RegisterRange(0, 64);
  ASSERT_EQ(core_->Unregister(Cb(9)), kEfiSuccess);
  ASSERT_EQ(core_->Register(Cb(64)), kEfiSuccess);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].count, 64u);
  EXPECT_EQ(packets[0].slots[9], Cb(64));
  std::vector<uint32_t> expected = Indices(0, 64);
  expected[9] = 64;
  EXPECT_THAT(Dispatch(), ElementsAreArray(expected));
}

// An emptied slot of a full packet that comes before the first packet with room wins.
TEST_F(RouterTest, EmptiedSlotOfAFullPacketBeforeAPacketWithRoomIsReused) {
  RegisterRange(0, 65);
  ASSERT_EQ(core_->Unregister(Cb(9)), kEfiSuccess);
  ASSERT_EQ(core_->Register(Cb(65)), kEfiSuccess);
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].slots[9], Cb(65));
  EXPECT_EQ(packets[1].count, 1u);
}

// ---- Unregister ----

TEST_F(RouterTest, UnregisterResults) {
  RegisterRange(0, 65);
  EXPECT_EQ(core_->Unregister(0), kEfiInvalidParameter);
  EXPECT_EQ(core_->Unregister(Cb(100)), kEfiNotFound);
  EXPECT_EQ(core_->Unregister(Cb(64)), kEfiSuccess) << "in the second packet";
  EXPECT_EQ(core_->Unregister(Cb(64)), kEfiNotFound) << "already gone";
  const auto packets = Packets();
  EXPECT_EQ(packets[1].count, 1u) << "a count never shrinks";
  EXPECT_EQ(packets[1].slots[0], 0u);
  EXPECT_THAT(Dispatch(), ElementsAreArray(Indices(0, 64)));
}

// ---- ReportStatusCode ----

TEST_F(RouterTest, DispatchWithoutCallbacksCallsNothing) {
  EXPECT_THAT(Dispatch(), IsEmpty());
  RegisterRange(0, 2);
  ASSERT_EQ(core_->Unregister(Cb(0)), kEfiSuccess);
  ASSERT_EQ(core_->Unregister(Cb(1)), kEfiSuccess);
  EXPECT_THAT(Dispatch(), IsEmpty());
}

struct Parameters {
  const char* name;
  uint64_t pei_services;
  uint32_t type, value, instance;
  uint64_t caller_id, data;
};

void PrintTo(const Parameters& p, std::ostream* out) { *out << p.name; }

class RouterParametersTest : public RouterTest, public ::testing::WithParamInterface<Parameters> {};

TEST_P(RouterParametersTest, CallbacksGetTheSixParametersUnchanged) {
  const Parameters& p = GetParam();
  RegisterRange(0, 2);
  RegisterRange(2, 66);  // the last two sit in a second packet
  core_->ClearRecords();
  ASSERT_EQ(core_->ReportStatusCode(p.pei_services, p.type, p.value, p.instance, p.caller_id,
                                    p.data),
            kEfiSuccess);
  ASSERT_EQ(core_->callback_calls().size(), 66u);
  for (const CallbackCall& call : core_->callback_calls()) {
    EXPECT_EQ(call, (CallbackCall{call.callback, p.pei_services, p.type, p.value, p.instance,
                                  p.caller_id, p.data}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouterParametersTest,
    ::testing::Values(
        Parameters{"NullCallerAndData", PeiCore::kPlatform + 0x200, 0x00000001, 0x03051005, 0,
                   0, 0},
        Parameters{"AllBitsSet", 0xFFFFFFFFFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                   0xFFFFFFFFFFFFFFF0, 0xFFFFFFFFFFFFFFE8},
        Parameters{"ForeignServicesPointer", 0x0000123456789AB0, 0x80000002, 0x01020304, 7,
                   PeiCore::kScratch, PeiCore::kScratch + 0x100}),
    [](const ::testing::TestParamInfo<Parameters>& info) { return info.param.name; });

TEST_F(RouterTest, CallbackReportingANestedCodeCausesANestedDispatch) {
  RegisterRange(0, 2);
  core_->ClearRecords();
  core_->QueueAction(0, NestedReport{core_->pei_services(), 0xB, 0xBB, 0xBBB, 0, 0});
  ASSERT_EQ(core_->ReportStatusCode(core_->pei_services(), 0xA, 0xAA, 0xAAA, 0, 0), kEfiSuccess);
  const auto& calls = core_->callback_calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 0xA}, {0, 0xB}, {1, 0xB}, {1, 0xA}};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].callback, expected[i].first) << i;
    EXPECT_EQ(calls[i].type, expected[i].second) << i;
    EXPECT_EQ(calls[i].value, expected[i].second * 0x11) << i;
  }
  EXPECT_THAT(core_->nested_results(), ElementsAre(kEfiSuccess));
}

TEST_F(RouterTest, CallbackRegisteredDuringADispatchIsCalledByIt) {
  RegisterRange(0, 2);
  core_->QueueAction(0, NestedRegister{2});
  EXPECT_THAT(Dispatch(), ElementsAre(0u, 1u, 2u));
  EXPECT_THAT(core_->nested_results(), ElementsAre(kEfiSuccess));
  EXPECT_THAT(Dispatch(), ElementsAre(0u, 1u, 2u)) << "and stays registered";
}

// Registered into a packet that the dispatch creates as it runs: the walk still reaches it.
TEST_F(RouterTest, CallbackRegisteredIntoANewPacketDuringADispatchIsCalledByIt) {
  RegisterRange(0, 64);
  core_->QueueAction(63, NestedRegister{64});
  EXPECT_THAT(Dispatch(), ElementsAreArray(Indices(0, 65)));
  EXPECT_EQ(Packets().size(), 2u);
}

// ---- When CreateHob fails ----

TEST(RouterOutOfResourcesTest, EntryGoesOnWithoutAPacket) {
  std::string error;
  PeiCoreOptions options;
  options.create_hob_fails = true;
  auto core = PeiCore::Boot(STATUS_ROUTER_IMAGE, options, &error);
  ASSERT_TRUE(core) << error;
  EXPECT_EQ(core->entry_status(), kEfiSuccess);
  EXPECT_TRUE(core->LocatePpi(kRscHandlerPpiGuid, 0));
  EXPECT_TRUE(core->LocatePpi(kStatusCodePpiGuid, 0));
  const auto before = core->Read(PeiCore::kHobBase, PeiCore::kHobSize);

  EXPECT_EQ(core->Register(PeiCore::CallbackAddress(0)), kEfiOutOfResources);
  EXPECT_EQ(core->Read(PeiCore::kHobBase, PeiCore::kHobSize), before);
  EXPECT_EQ(core->Unregister(PeiCore::CallbackAddress(0)), kEfiNotFound);
  EXPECT_EQ(core->ReportStatusCode(core->pei_services(), 1, 2, 3, 0, 0), kEfiSuccess);
  EXPECT_THAT(core->callback_calls(), IsEmpty());

  // Once the core has room again, the next registration makes the packet.
  core->set_create_hob_fails(false);
  EXPECT_EQ(core->Register(PeiCore::CallbackAddress(0)), kEfiSuccess);
  EXPECT_EQ(core->ReportStatusCode(core->pei_services(), 1, 2, 3, 0, 0), kEfiSuccess);
  EXPECT_EQ(core->callback_calls().size(), 1u);
  EXPECT_THAT(core->faults(), IsEmpty());
}

TEST_F(RouterTest, RegisterIntoFullPacketsWithoutRoomForAnotherChangesNothing) {
  RegisterRange(0, 64);
  core_->set_create_hob_fails(true);
  const auto before = core_->Read(PeiCore::kHobBase, PeiCore::kHobSize);
  EXPECT_EQ(core_->Register(Cb(64)), kEfiOutOfResources);
  EXPECT_EQ(core_->Read(PeiCore::kHobBase, PeiCore::kHobSize), before);
  EXPECT_EQ(core_->Unregister(Cb(64)), kEfiNotFound);
  EXPECT_THAT(Dispatch(), ElementsAreArray(Indices(0, 64)));
}

}  // namespace
}  // namespace kivo::status_router
