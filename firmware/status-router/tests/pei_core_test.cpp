// The emulated PEI core itself: the checks that every test of the module relies on do
// fire, on small pieces of guest code that break the rules one at a time, and the spoiling
// of what a callee owns does happen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "pei_core.h"

namespace kivo::status_router {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Code = std::vector<uint8_t>;

Code Join(std::initializer_list<Code> parts) {
  Code code;
  for (const Code& part : parts) code.insert(code.end(), part.begin(), part.end());
  return code;
}

// Encodes a move of a 64-bit constant into a register, 10 bytes in all, lowest byte first:
// 0x5000000 becomes 00 00 00 05 00 00 00 00.
Code Imm64(uint8_t rex, uint8_t opcode, uint64_t value) {
  Code code = {rex, opcode};
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return code;
}
// The low bits of the opcode pick the register: B8 is rax, B9 rcx, BA rdx. Under the Microsoft x64
// convention rcx and rdx carry the first two arguments of a call.
Code MovRax(uint64_t value) { return Imm64(0x48, 0xB8, value); }
Code MovRcx(uint64_t value) { return Imm64(0x48, 0xB9, value); }
Code MovRdx(uint64_t value) { return Imm64(0x48, 0xBA, value); }

// Appends the displacement in two's complement, lowest byte first, so -0x200 becomes 00 FE FF FF.
// It takes four bytes even for small offsets, which lets one encoding serve every slot.
Code Disp32(Code prefix, int32_t disp) {
  for (int i = 0; i < 4; ++i) prefix.push_back(static_cast<uint8_t>(disp >> (8 * i)));
  return prefix;
}
Code StoreRaxAtRsp(int32_t disp) { return Disp32({0x48, 0x89, 0x84, 0x24}, disp); }
// Loading the return address and storing it back unchanged lets a snippet commit the forbidden
// write and still return properly.
Code LoadRaxFromRsp(int32_t disp) { return Disp32({0x48, 0x8B, 0x84, 0x24}, disp); }

const Code kStoreByteAtRax = {0xC6, 0x00, 0x00};  // mov byte [rax], 0
const Code kCallRax = {0xFF, 0xD0};
const Code kRet = {0xC3};
// On entry the stack pointer is 8 below a 16-byte boundary; taking 0x38 more restores the
// alignment a call needs. It also makes room for the 32-byte home area, a fifth and sixth argument
// at 0x20 and 0x28, and a local at 0x30.
const Code kSubRsp38 = {0x48, 0x83, 0xEC, 0x38};
const Code kAddRsp38 = {0x48, 0x83, 0xC4, 0x38};

// The guest address of the GetHobList service, and of the packet the entry point made.
uint64_t GetHobListService(PeiCore& core) {
  // Two reads, because pei_services() is the address of the pointer to the table. 0x48 is the
  // offset of GetHobList in it.
  return core.Read64(core.Read64(core.pei_services()) + 0x48);
}
// Takes the last HOB but one, so it holds only while no other HOB has been created after the
// packet.
uint64_t ModulePacket(PeiCore& core) { return core.Hobs()[core.Hobs().size() - 2].address; }

// Each test boots a core of its own, so faults and memory changes do not carry over between tests.
class PeiCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    core_ = PeiCore::Boot(STATUS_ROUTER_IMAGE, {}, &error);
    ASSERT_TRUE(core_) << error;
    // A fault left over from booting would otherwise be taken for one of the snippet's.
    ASSERT_THAT(core_->faults(), IsEmpty());
  }

  // Runs fresh code (never translated before) with the arguments, and gives its result.
  uint64_t Run(const Code& code, size_t arguments = 0) {
    // Steps before writing, so each piece of code gets a new address and kScratch itself stays
    // free of code. A snippet must fit in 0x100 bytes, or the next one would overlap it.
    at_ += 0x100;
    core_->Write(at_, code);
    // The values don't matter, but their number does: it sets how much of the stack above the
    // return address the snippet may write.
    const std::vector<uint64_t> args(arguments, 0);
    return core_->Call(at_, args);
  }

  std::unique_ptr<PeiCore> core_;
  uint64_t at_ = PeiCore::kScratch;
};

struct Snippet {
  const char* name;
  // A function rather than ready bytes, because some snippets embed addresses that are known only
  // once a core has booted.
  std::function<Code(PeiCore&)> code;
  size_t arguments;
  const char* fault;  // what the first fault says, or nullptr where the code keeps the rules
};

void PrintTo(const Snippet& s, std::ostream* out) { *out << s.name; }

class PeiCoreSnippetTest : public PeiCoreTest, public ::testing::WithParamInterface<Snippet> {};

TEST_P(PeiCoreSnippetTest, FaultsExactlyWhenTheRulesAreBroken) {
  const Snippet& snippet = GetParam();
  Run(snippet.code(*core_), snippet.arguments);
  if (snippet.fault == nullptr) {
    EXPECT_THAT(core_->faults(), IsEmpty());
  } else {
    // Has to be fatal, since front() on an empty list is undefined. Only the first fault is
    // compared; a broken rule may bring others after it.
    ASSERT_THAT(core_->faults(), ::testing::Not(IsEmpty()));
    EXPECT_THAT(core_->faults().front(), HasSubstr(snippet.fault));
  }
}

// Many cases sit on either side of a limit: XMM5 may change but XMM6 may not, and byte 8 of the
// packet may be written but byte 7 may not. Moving a limit in the core should therefore fail at
// least one of them.
INSTANTIATE_TEST_SUITE_P(
    Snippets, PeiCoreSnippetTest,
    ::testing::Values(
        Snippet{"ChangesRbx", [](auto&) { return Code{0x48, 0xC7, 0xC3, 1, 0, 0, 0, 0xC3}; }, 0,
                "did not preserve the callee-saved register rbx"},
        Snippet{"ChangesXmm6", [](auto&) { return Code{0x0F, 0x57, 0xF6, 0xC3}; }, 0,
                "did not preserve the callee-saved register XMM6"},
        Snippet{"ChangesXmm15", [](auto&) { return Code{0x45, 0x0F, 0x57, 0xFF, 0xC3}; }, 0,
                "did not preserve the callee-saved register XMM15"},
        Snippet{"ChangesXmm5", [](auto&) { return Code{0x0F, 0x57, 0xED, 0xC3}; }, 0, nullptr},
        Snippet{"ReturnsWithTheDirectionFlagSet", [](auto&) { return Code{0xFD, 0xC3}; }, 0,
                "returned with the direction flag set"},
        // pop rax; sub rsp, 16; push rax; ret
        Snippet{"LeavesTheStackUnbalanced",
                [](auto&) { return Code{0x58, 0x48, 0x83, 0xEC, 0x10, 0x50, 0xC3}; }, 0,
                "left the stack unbalanced"},
        Snippet{"CallsAServiceWithTheDirectionFlagSet",
                [](PeiCore& core) {
                  // 0xFD sets the direction flag before the call and 0xFC clears it afterwards, so
                  // the snippet itself returns with the flag clear and the service call is what
                  // breaks the rule.
                  return Join({{0xFD}, kSubRsp38, MovRcx(core.pei_services()),
                               {0x48, 0x8D, 0x54, 0x24, 0x30},  // lea rdx, [rsp+0x30]
                               MovRax(GetHobListService(core)), kCallRax, {0xFC}, kAddRsp38, kRet});
                },
                0, "GetHobList called with the direction flag set"},
        Snippet{"StoresIntoTheImage",
                [](PeiCore& core) {
                  // The descriptor is a constant inside the module's image, which makes its
                  // address a handy target there.
                  return Join({MovRax(core.LocatePpi(kRscHandlerPpiGuid, 0)->descriptor),
                               kStoreByteAtRax, kRet});
                },
                0, "outside the module's HOBs and its stack"},
        Snippet{"StoresIntoAnotherModulesHob",
                [](auto&) { return Join({MovRax(PeiCore::kHobBase + 8), kStoreByteAtRax, kRet}); },
                0, "outside the module's HOBs and its stack"},
        Snippet{"StoresIntoItsPacketsHeader",
                [](PeiCore& core) {
                  // Byte 7 is the last of the generic HOB header, which belongs to the core even
                  // in the module's own packet.
                  return Join({MovRax(ModulePacket(core) + 7), kStoreByteAtRax, kRet});
                },
                0, "outside the module's HOBs and its stack"},
        Snippet{"StoresIntoItsPacket",
                [](PeiCore& core) {
                  // Byte 8 is the first of the GUID and byte 543 the last of the 544-byte packet,
                  // so both ends of the writable range are tried.
                  return Join({MovRax(ModulePacket(core) + 8), kStoreByteAtRax,
                               MovRax(ModulePacket(core) + 543), kStoreByteAtRax, kRet});
                },
                0, nullptr},
        Snippet{"StoresIntoThePlatformsData",
                [](PeiCore& core) {
                  return Join({MovRax(core.pei_services()), kStoreByteAtRax, kRet});
                },
                0, "outside the module's HOBs and its stack"},
        Snippet{"StoresOverItsReturnAddress",
                [](auto&) { return Join({LoadRaxFromRsp(0), StoreRaxAtRsp(0), kRet}); }, 0,
                "outside the module's HOBs and its stack"},
        Snippet{"StoresPastItsHomeArea", [](auto&) { return Join({StoreRaxAtRsp(0x28), kRet}); },
                4, "outside the module's HOBs and its stack"},
        Snippet{"StoresPastItsSixthArgument",
                [](auto&) { return Join({StoreRaxAtRsp(0x38), kRet}); }, 6,
                "outside the module's HOBs and its stack"},
        Snippet{"StoresIntoItsHomeAreaArgumentsAndBelow",
                [](auto&) {
                  // With six arguments the home area lies at 0x08 to 0x27 above the entry stack
                  // pointer, the fifth argument at 0x28 and the sixth at 0x30. The last byte the
                  // callee owns is thus 0x37, and a store at 0x38 faults; with four arguments 0x28
                  // is already outside. The closing push and pop write just below the stack
                  // pointer.
                  return Join({StoreRaxAtRsp(0x08), StoreRaxAtRsp(0x20), StoreRaxAtRsp(0x30),
                               StoreRaxAtRsp(-0x1000), {0x50, 0x58}, kRet});
                },
                6, nullptr},
        Snippet{"HandsAServiceAnOutputAddressOutsideItsStack",
                [](PeiCore& core) {
                  // Everything but rdx follows the rules: the stack is aligned and rcx holds the
                  // services pointer, so the output address is the only thing to object to.
                  return Join({kSubRsp38, MovRcx(core.pei_services()),
                               MovRdx(PeiCore::kScratch), MovRax(GetHobListService(core)), kCallRax,
                               kAddRsp38, kRet});
                },
                0, "GetHobList was given 0x5000000 to write to"}),
    [](const ::testing::TestParamInfo<Snippet>& info) { return info.param.name; });

// What a callee owns, a caller must not find as it left it: the code stores a marker, calls
// the callee with its stack pointer 8 below a 16-byte boundary, and reads the marker back.
struct Spoiling {
  const char* name;
  bool service;  // GetHobList, else a callback
  int32_t slot;  // relative to the caller's stack pointer at the call
};

void PrintTo(const Spoiling& s, std::ostream* out) { *out << s.name; }

class PeiCoreSpoilingTest : public PeiCoreTest, public ::testing::WithParamInterface<Spoiling> {};

TEST_P(PeiCoreSpoilingTest, CalleeSpoilsWhatItOwns) {
  const Spoiling& spoiling = GetParam();
  constexpr uint64_t kMarker = 0x0123456789ABCDEF;
  const uint64_t callee = spoiling.service ? GetHobListService(*core_) : PeiCore::CallbackAddress(0);
  // The final load replaces the callee's result in rax, so Run returns what the slot holds after
  // the call. The stack pointer is the same at the store and the load, so one offset serves both.
  // The service's output goes to 0x30, away from the tested slots, so a genuine result can't pass
  // for spoiling.
  const Code code = Join({kSubRsp38, MovRax(kMarker), StoreRaxAtRsp(spoiling.slot),
                          MovRcx(core_->pei_services()),
                          {0x48, 0x8D, 0x54, 0x24, 0x30},  // lea rdx, [rsp+0x30]
                          MovRax(callee), kCallRax, LoadRaxFromRsp(spoiling.slot), kAddRsp38, kRet});
  EXPECT_NE(Run(code), kMarker);
  // The tested slots belong to the callee or lie in free stack, so storing the marker there must
  // not count as a fault.
  EXPECT_THAT(core_->faults(), IsEmpty());
}

// Only the callback is tried with argument slots at 0x20 and 0x28, because GetHobList takes two
// arguments and does not own them. The call pushes its return address at -0x08, which would wipe a
// marker there in any case; -0x10 is the nearest slot that proves something.
INSTANTIATE_TEST_SUITE_P(
    Callees, PeiCoreSpoilingTest,
    ::testing::Values(Spoiling{"ServiceHomeArea", true, 0x18},
                      Spoiling{"ServiceStackBelow", true, -0x200},
                      Spoiling{"CallbackHomeArea", false, 0x00},
                      Spoiling{"CallbackFifthArgument", false, 0x20},
                      Spoiling{"CallbackSixthArgument", false, 0x28},
                      Spoiling{"CallbackStackBelow", false, -0x10}),
    [](const ::testing::TestParamInfo<Spoiling>& info) { return info.param.name; });

}  // namespace
}  // namespace kivo::status_router
