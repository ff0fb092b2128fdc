// The calls between the emulated PEI core and the module, in both directions, held to the
// Microsoft x64 convention: what a caller may expect of the module, and nothing more than
// the convention promises to the module of the services and callbacks it calls. Also the
// write watch, which catches every store the module makes outside its HOBs and its stack.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "harness_internal.h"
#include "pei_core.h"

namespace kivo::status_router {
namespace {

constexpr uint64_t kInstructionLimit = 50'000'000;
constexpr uint64_t kDirectionFlag = 1 << 10;
constexpr uint64_t kFlagsAtEntry = 0x2;  // only the bit that is always set: DF clear

// Callback code: a shared body, then per-callback entries "mov eax, index; jmp body".
// The body's first instruction is where the host records the call; the host then leaves
// in rax either 0 or a guest function for the stub to call with rcx, rdx, r8, r9 and the
// stack arguments r10 and r11, which is how a callback reports or registers from inside a
// dispatch.
constexpr uint64_t kCallbackFrame = 0x38;
constexpr uint8_t kCallbackBody[] = {
    0x90,                          // +0  nop: the host records the call here
    0x48, 0x85, 0xC0,              // +1  test rax, rax
    0x74, 0x14,                    // +4  jz +26
    0x48, 0x83, 0xEC, 0x38,        // +6  sub rsp, 0x38 (kCallbackFrame)
    0x4C, 0x89, 0x54, 0x24, 0x20,  // +10 mov [rsp+0x20], r10
    0x4C, 0x89, 0x5C, 0x24, 0x28,  // +15 mov [rsp+0x28], r11
    0xFF, 0xD0,                    // +20 call rax
    0x48, 0x83, 0xC4, 0x38,        // +22 add rsp, 0x38: the host takes the nested result
    0xC3,                          // +26 ret
};
constexpr uint64_t kCallbackReturnPoint = PeiCore::kCallbackCode + 22;

constexpr std::array<std::pair<int, const char*>, 8> kCalleeSavedGeneral = {{
    {UC_X86_REG_RBX, "rbx"},
    {UC_X86_REG_RBP, "rbp"},
    {UC_X86_REG_RSI, "rsi"},
    {UC_X86_REG_RDI, "rdi"},
    {UC_X86_REG_R12, "r12"},
    {UC_X86_REG_R13, "r13"},
    {UC_X86_REG_R14, "r14"},
    {UC_X86_REG_R15, "r15"},
}};
constexpr int kFirstCalleeSavedXmm = 6;  // XMM6 to XMM15
// A callee may leave anything in these, so every service and callback does.
constexpr std::array<int, 7> kVolatileGeneral = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                                                 UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10,
                                                 UC_X86_REG_R11};
constexpr int kVolatileXmm = 6;  // XMM0 to XMM5
constexpr uint64_t kSpoilt = 0xBADBADBADBADBAD0;
// Spoilt stack words are no canonical address, so a pointer read from one faults.
constexpr uint64_t kSpoiltStack = 0xDEAD000000000000;

int Xmm(int n) { return UC_X86_REG_XMM0 + n; }

// Arguments beyond the four in registers lie above the home area.
uint64_t ArgumentsEnd(uint64_t return_slot, size_t parameters) {
  return return_slot + 8 + 8 * std::max<size_t>(4, parameters);
}

}  // namespace

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void PeiCore::WriteCallbackCode() {
  std::vector<uint8_t> code(kCallbackCodeSize, 0xF4);  // hlt
  std::memcpy(code.data(), kCallbackBody, sizeof kCallbackBody);
  for (uint32_t i = 0; i < kCallbackStubs; ++i) {
    const size_t at = kCallbackEntries - kCallbackCode + i * kCallbackStride;
    code[at] = 0xB8;  // mov eax, imm32
    std::memcpy(code.data() + at + 1, &i, 4);
    code[at + 5] = 0xE9;  // jmp rel32 back to the body
    const int32_t back = -static_cast<int32_t>(at + 10);
    std::memcpy(code.data() + at + 6, &back, 4);
  }
  Write(kCallbackCode, code);
}

bool PeiCore::HookModuleCalls(std::string* error) {
  uc_hook hook;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PeiCore::OnCallbackEntry),
                  this, kCallbackCode, kCallbackCode) != UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PeiCore::OnCallbackReturn),
                  this, kCallbackReturnPoint, kCallbackReturnPoint) != UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&PeiCore::OnWrite),
                  this, 1, 0) != UC_ERR_OK) {
    *error = "cannot hook the callback stubs and the writes";
    return false;
  }
  return true;
}

uint64_t PeiCore::Call(uint64_t function, std::span<const uint64_t> args) {
  if (args.size() > 6) {
    Fault("more than six arguments");
    return ~0ull;
  }
  // The entry stack pointer is 8 below a 16-byte boundary, as after a call instruction.
  // What the caller does not pass is garbage, as it would be.
  const uint64_t rsp = kStackBase + kStackSize - 0x100 - 8;
  SpoilCalleeStack(rsp, 6);
  Write64(rsp, kStopAddress);
  for (size_t i = 4; i < args.size(); ++i) Write64(rsp + 0x28 + 8 * (i - 4), args[i]);
  const Frame frame = EnterModule(rsp, args.size());
  const std::array<int, 4> in_registers = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                           UC_X86_REG_R9};
  for (size_t i = 0; i < 4 && i < args.size(); ++i) SetReg(in_registers[i], args[i]);
  SetReg(UC_X86_REG_RSP, rsp);

  const size_t depth = frames_.size();
  frames_.push_back(frame);
  const uc_err err = uc_emu_start(uc_, function, kStopAddress, 0, kInstructionLimit);
  frames_.resize(depth);  // also the nested calls that a stop left unfinished
  const uint64_t rip = Reg(UC_X86_REG_RIP);
  if (err != UC_ERR_OK) {
    Fault(std::string("emulation stopped at ") + Hex(rip) + ": " + uc_strerror(err));
    return ~0ull;
  }
  if (rip != kStopAddress) {
    Fault("call of " + Hex(function) + " did not return within the instruction limit");
    return ~0ull;
  }
  CheckReturnFromModule(frame, "call of " + Hex(function));
  return Reg(UC_X86_REG_RAX);
}

PeiCore::Frame PeiCore::EnterModule(uint64_t rsp, size_t parameters) {
  Frame frame{rsp, ArgumentsEnd(rsp, parameters), FreshCalleeSaved(), std::nullopt};
  WriteCalleeSaved(frame.expected);
  SpoilVolatileRegisters();
  SetReg(UC_X86_REG_RFLAGS, kFlagsAtEntry);
  return frame;
}

void PeiCore::CheckReturnFromModule(const Frame& frame, const std::string& call) {
  if (Reg(UC_X86_REG_RSP) != frame.return_slot + 8) Fault(call + " left the stack unbalanced");
  if (Reg(UC_X86_REG_RFLAGS) & kDirectionFlag) Fault(call + " returned with the direction flag set");
  const CalleeSaved now = ReadCalleeSaved();
  for (size_t i = 0; i < now.general.size(); ++i) {
    if (now.general[i] != frame.expected.general[i]) {
      Fault(call + " did not preserve the callee-saved register " + kCalleeSavedGeneral[i].second);
    }
  }
  for (size_t i = 0; i < now.xmm.size(); ++i) {
    if (now.xmm[i] != frame.expected.xmm[i]) {
      Fault(call + " did not preserve the callee-saved register XMM" +
            std::to_string(kFirstCalleeSavedXmm + i));
    }
  }
}

void PeiCore::CheckCalledByModule(const std::string& callee, uint64_t rsp) {
  if (rsp % 16 != 8) Fault(callee + " called with a misaligned stack");
  if (Reg(UC_X86_REG_RFLAGS) & kDirectionFlag) Fault(callee + " called with the direction flag set");
}

// The callee's home area and stack argument slots are its own to overwrite, and so is
// everything below its stack pointer.
void PeiCore::SpoilCalleeStack(uint64_t rsp, size_t parameters) {
  if (rsp < kStackBase || ArgumentsEnd(rsp, parameters) > kStackBase + kStackSize) {
    Fault("a call was made with the stack pointer " + Hex(rsp) + ", outside the stack");
    return;
  }
  const uint64_t round = ++rounds_;
  auto spoil = [&](uint64_t from, uint64_t to) {
    std::vector<uint8_t> bytes(to - from);
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const uint64_t word = kSpoiltStack | round << 24 | ((from + at) & 0xFFFFFF);
      std::memcpy(bytes.data() + at, &word, 8);
    }
    Write(from, bytes);
  };
  spoil(kStackBase, rsp);
  spoil(rsp + 8, ArgumentsEnd(rsp, parameters));
}

void PeiCore::SpoilVolatileRegisters() {
  const uint64_t round = ++rounds_;
  for (int reg : kVolatileGeneral) SetReg(reg, kSpoilt ^ round << 32);
  for (int n = 0; n < kVolatileXmm; ++n) {
    std::array<uint8_t, 16> bytes;
    bytes.fill(static_cast<uint8_t>(0xA0 + n + round));
    uc_reg_write(uc_, Xmm(n), bytes.data());
  }
}

PeiCore::CalleeSaved PeiCore::ReadCalleeSaved() {
  CalleeSaved registers{};
  for (size_t i = 0; i < kCalleeSavedGeneral.size(); ++i) {
    registers.general[i] = Reg(kCalleeSavedGeneral[i].first);
  }
  for (size_t i = 0; i < registers.xmm.size(); ++i) {
    uc_reg_read(uc_, Xmm(kFirstCalleeSavedXmm + static_cast<int>(i)), registers.xmm[i].data());
  }
  return registers;
}

void PeiCore::WriteCalleeSaved(const CalleeSaved& registers) {
  for (size_t i = 0; i < kCalleeSavedGeneral.size(); ++i) {
    SetReg(kCalleeSavedGeneral[i].first, registers.general[i]);
  }
  for (size_t i = 0; i < registers.xmm.size(); ++i) {
    uc_reg_write(uc_, Xmm(kFirstCalleeSavedXmm + static_cast<int>(i)), registers.xmm[i].data());
  }
}

// Values no two calls share, so that a value restored from the wrong call shows too.
PeiCore::CalleeSaved PeiCore::FreshCalleeSaved() {
  const uint64_t round = ++rounds_;
  CalleeSaved registers{};
  for (size_t i = 0; i < registers.general.size(); ++i) {
    registers.general[i] = 0x1B1B1B1B1B1B1B1B * (i + 1) ^ round << 8;
  }
  for (size_t i = 0; i < registers.xmm.size(); ++i) {
    for (size_t b = 0; b < 16; ++b) {
      registers.xmm[i][b] = static_cast<uint8_t>(0x60 + 16 * i + b + round);
    }
  }
  return registers;
}

// The running call may write below its return address, in its home area and its stack
// arguments, and past the header of every HOB that is the module's.
bool PeiCore::ModuleMayWrite(uint64_t address, uint64_t size) const {
  const uint64_t end = address + size;
  if (end < address) return false;
  if (!frames_.empty()) {
    const Frame& frame = frames_.back();
    if (address >= kStackBase && end <= frame.return_slot) return true;
    if (address >= frame.return_slot + 8 && end <= frame.arguments_end) return true;
  }
  return std::any_of(module_hobs_.begin(), module_hobs_.end(), [&](const auto& hob) {
    return address >= hob.first + 8 && end <= hob.first + hob.second;
  });
}

void PeiCore::WriteForModule(const char* service, uint64_t address, uint64_t value) {
  if (!ModuleMayWrite(address, 8)) {
    Fault(std::string(service) + " was given " + Hex(address) +
          " to write to, outside the module's HOBs and its stack");
    return;
  }
  Write64(address, value);
}

void PeiCore::OnWrite(uc_struct*, int, uint64_t address, int size, int64_t, void* self_pointer) {
  auto* self = static_cast<PeiCore*>(self_pointer);
  const uint64_t rip = self->Reg(UC_X86_REG_RIP);
  // The callback stubs are the platform's code, writing their own frames.
  if (rip >= kCallbackCode && rip < kCallbackCode + kCallbackCodeSize) return;
  if (!self->ModuleMayWrite(address, static_cast<uint64_t>(size))) {
    self->Fault("the instruction at " + Hex(rip) + " wrote " + std::to_string(size) +
                " bytes at " + Hex(address) + ", outside the module's HOBs and its stack");
  }
}

uint64_t PeiCore::Register(uint64_t callback) {
  const uint64_t args[] = {callback};
  return Call(PpiFunction(kRscHandlerPpiGuid, 0), args);
}

uint64_t PeiCore::Unregister(uint64_t callback) {
  const uint64_t args[] = {callback};
  return Call(PpiFunction(kRscHandlerPpiGuid, 1), args);
}

uint64_t PeiCore::ReportStatusCode(uint64_t pei_services, uint32_t type, uint32_t value,
                                   uint32_t instance, uint64_t caller_id, uint64_t data) {
  // The 32-bit arguments go in with junk in their upper halves, which the callee must ignore.
  const uint64_t args[] = {pei_services, 0xA5A5A5A500000000ull | type,
                           0x5A5A5A5A00000000ull | value, 0xC3C3C3C300000000ull | instance,
                           caller_id, data};
  return Call(PpiFunction(kStatusCodePpiGuid, 0), args);
}

uint64_t PeiCore::CallbackAddress(uint32_t index) { return kCallbackEntries + index * kCallbackStride; }

void PeiCore::QueueAction(uint32_t callback, CallbackAction action) {
  actions_[callback].push_back(action);
}

void PeiCore::ClearRecords() {
  callback_calls_.clear();
  nested_results_.clear();
  service_calls_.clear();
}

void PeiCore::OnCallbackEntry(uc_struct*, uint64_t, uint32_t, void* self_pointer) {
  auto* self = static_cast<PeiCore*>(self_pointer);
  const uint64_t rsp = self->Reg(UC_X86_REG_RSP);
  const auto index = static_cast<uint32_t>(self->Reg(UC_X86_REG_RAX));
  self->CheckCalledByModule("callback " + std::to_string(index), rsp);
  self->callback_calls_.push_back({index, self->Reg(UC_X86_REG_RCX),
                                   static_cast<uint32_t>(self->Reg(UC_X86_REG_RDX)),
                                   static_cast<uint32_t>(self->Reg(UC_X86_REG_R8)),
                                   static_cast<uint32_t>(self->Reg(UC_X86_REG_R9)),
                                   self->Read64(rsp + 0x28), self->Read64(rsp + 0x30)});
  self->SpoilCalleeStack(rsp, 6);
  self->SpoilVolatileRegisters();
  self->SetReg(UC_X86_REG_RAX, 0);
  auto pending = self->actions_.find(index);
  if (pending == self->actions_.end() || pending->second.empty()) return;
  const CallbackAction action = pending->second.front();
  pending->second.pop_front();

  // The stub calls into the module with fresh values in the callee-saved registers, and
  // gives the module its own back when it returns to it.
  const auto* report = std::get_if<NestedReport>(&action);
  const CalleeSaved module_registers = self->ReadCalleeSaved();
  Frame frame = self->EnterModule(rsp - kCallbackFrame - 8, report ? 6 : 1);
  frame.module_registers = module_registers;
  self->frames_.push_back(frame);
  if (report) {
    self->SetReg(UC_X86_REG_RAX, self->PpiFunction(kStatusCodePpiGuid, 0));
    self->SetReg(UC_X86_REG_RCX, report->pei_services);
    self->SetReg(UC_X86_REG_RDX, report->type);
    self->SetReg(UC_X86_REG_R8, report->value);
    self->SetReg(UC_X86_REG_R9, report->instance);
    self->SetReg(UC_X86_REG_R10, report->caller_id);
    self->SetReg(UC_X86_REG_R11, report->data);
  } else {
    const auto& registration = std::get<NestedRegister>(action);
    self->SetReg(UC_X86_REG_RAX, self->PpiFunction(kRscHandlerPpiGuid, 0));
    self->SetReg(UC_X86_REG_RCX, CallbackAddress(registration.callback));
  }
}

void PeiCore::OnCallbackReturn(uc_struct*, uint64_t, uint32_t, void* self_pointer) {
  auto* self = static_cast<PeiCore*>(self_pointer);
  self->nested_results_.push_back(self->Reg(UC_X86_REG_RAX));
  if (self->frames_.empty() || !self->frames_.back().module_registers) {
    self->Fault("a callback stub returned from a call it did not make");
    return;
  }
  const Frame frame = self->frames_.back();
  self->frames_.pop_back();
  self->CheckReturnFromModule(frame, "a nested call from a callback");
  self->WriteCalleeSaved(*frame.module_registers);
}

void PeiCore::CountModuleInstructions(bool on) {
  if (on && !counting_) {
    uc_hook_add(uc_, &module_hook_, UC_HOOK_CODE,
                reinterpret_cast<void*>(&PeiCore::OnModuleInstruction), this, image_base_,
                image_base_ + image_size_ - 1);
  } else if (!on && counting_) {
    uc_hook_del(uc_, module_hook_);
  }
  // Code already translated without the hook would otherwise run uncounted.
  uc_ctl_remove_cache(uc_, image_base_, image_base_ + image_size_);
  counting_ = on;
  module_instructions_ = 0;
}

void PeiCore::OnModuleInstruction(uc_struct*, uint64_t, uint32_t, void* self) {
  ++static_cast<PeiCore*>(self)->module_instructions_;
}

void PeiCore::ObserveModuleBlocks(std::function<void(uint64_t)> observer) {
  const bool hooked = static_cast<bool>(block_observer_);
  block_observer_ = std::move(observer);
  if (hooked) return;
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&PeiCore::OnModuleBlock), this,
              image_base_, image_base_ + image_size_ - 1);
  uc_ctl_remove_cache(uc_, image_base_, image_base_ + image_size_);
}

void PeiCore::OnModuleBlock(uc_struct*, uint64_t address, uint32_t, void* self) {
  static_cast<PeiCore*>(self)->block_observer_(address);
}

}  // namespace kivo::status_router
