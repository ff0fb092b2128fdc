#include "pei_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pe_image.h"

namespace kivo::status_router {
namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kInstructionLimit = 50'000'000;

// Service stubs: one `ret` each, 16 bytes apart, in the order of the Service enum, then
// one for every other entry of the services table, which the module must never call, and
// one for the earlier module's ReportStatusCode, which nobody should reach once replaced.
constexpr uint64_t kServiceStride = 0x10;
constexpr uint64_t kUnexpectedService = PeiCore::kStubPage + 5 * kServiceStride;

// The platform page: services table, the services pointer cell, the earlier module's PPI.
constexpr uint64_t kServicesTable = PeiCore::kPlatform;
constexpr uint64_t kServicesCell = PeiCore::kPlatform + 0x200;
constexpr uint64_t kMovedServicesCell = PeiCore::kPlatform + 0x208;
constexpr uint64_t kEarlierGuid = PeiCore::kPlatform + 0x300;
constexpr uint64_t kEarlierInterface = PeiCore::kPlatform + 0x320;
constexpr uint64_t kEarlierDescriptor = PeiCore::kPlatform + 0x340;
constexpr uint64_t kEarlierReport = kUnexpectedService + kServiceStride;
constexpr size_t kServicesEntries = 32;  // table slots after the header, all filled
constexpr uint64_t kPlatformSize = 0x4000;

// Callback code: a shared body, then per-callback entries "mov eax, index; jmp body".
// The body's first instruction is where the host records the call; the host then leaves
// in rax either 0 or a guest function for the stub to call with rcx, rdx, r8, r9 and the
// stack arguments r10 and r11, which is how a callback reports or registers from inside a
// dispatch.
constexpr uint64_t kCallbackEntries = PeiCore::kCallbackCode + kPage;
constexpr uint64_t kCallbackStride = 16;
constexpr uint64_t kCallbackCodeSize = kPage + PeiCore::kCallbackStubs * kCallbackStride;
constexpr uint8_t kCallbackBody[] = {
    0x90,                          // +0  nop: the host records the call here
    0x48, 0x85, 0xC0,              // +1  test rax, rax
    0x74, 0x14,                    // +4  jz +26
    0x48, 0x83, 0xEC, 0x38,        // +6  sub rsp, 0x38
    0x4C, 0x89, 0x54, 0x24, 0x20,  // +10 mov [rsp+0x20], r10
    0x4C, 0x89, 0x5C, 0x24, 0x28,  // +15 mov [rsp+0x28], r11
    0xFF, 0xD0,                    // +20 call rax
    0x48, 0x83, 0xC4, 0x38,        // +22 add rsp, 0x38: the host takes the nested result
    0xC3,                          // +26 ret
};
constexpr uint64_t kCallbackReturnPoint = PeiCore::kCallbackCode + 22;

constexpr uint64_t kHandoffHobLength = 56;
constexpr uint64_t kEndHobLength = 8;
constexpr uint8_t kFreshHobFill = 0xCC;  // CreateHob leaves a HOB's body undefined
constexpr uint64_t kUnmapped = 0x00000DEAD0000000;

// Values the callee-saved registers carry into every call, checked on return.
constexpr std::array<std::pair<int, uint64_t>, 8> kCalleeSaved = {{
    {UC_X86_REG_RBX, 0x1B1B1B1B1B1B1B1B},
    {UC_X86_REG_RBP, 0x2B2B2B2B2B2B2B2B},
    {UC_X86_REG_RSI, 0x3B3B3B3B3B3B3B3B},
    {UC_X86_REG_RDI, 0x4B4B4B4B4B4B4B4B},
    {UC_X86_REG_R12, 0x5B5B5B5B5B5B5B5B},
    {UC_X86_REG_R13, 0x6B6B6B6B6B6B6B6B},
    {UC_X86_REG_R14, 0x7B7B7B7B7B7B7B7B},
    {UC_X86_REG_R15, 0x8B8B8B8B8B8B8B8B},
}};
// Scratch registers are spoilt after every service and callback, as a real one may.
constexpr std::array<int, 6> kScratchRegisters = {UC_X86_REG_RCX, UC_X86_REG_RDX,
                                                  UC_X86_REG_R8,  UC_X86_REG_R9,
                                                  UC_X86_REG_R10, UC_X86_REG_R11};
constexpr uint64_t kSpoilt = 0xBADBADBADBADBAD0;

const char* ServiceName(Service s) {
  switch (s) {
    case Service::InstallPpi: return "InstallPpi";
    case Service::ReInstallPpi: return "ReInstallPpi";
    case Service::LocatePpi: return "LocatePpi";
    case Service::GetHobList: return "GetHobList";
    case Service::CreateHob: return "CreateHob";
  }
  return "?";
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

std::array<uint8_t, 16> Guid::Bytes() const {
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &data1, 4);
  std::memcpy(bytes.data() + 4, &data2, 2);
  std::memcpy(bytes.data() + 6, &data3, 2);
  std::memcpy(bytes.data() + 8, data4.data(), 8);
  return bytes;
}

std::unique_ptr<PeiCore> PeiCore::Boot(const std::string& image_path,
                                       const PeiCoreOptions& options, std::string* error) {
  std::unique_ptr<PeiCore> core(new PeiCore());
  if (uc_err err = uc_open(UC_ARCH_X86, UC_MODE_64, &core->uc_); err != UC_ERR_OK) {
    *error = std::string("uc_open: ") + uc_strerror(err);
    return nullptr;
  }
  core->image_base_ = options.load_base;
  core->create_hob_fails_ = options.create_hob_fails;
  if (!core->Load(image_path, error) || !core->BuildPlatform(error)) return nullptr;
  if (options.earlier_status_code_ppi) {
    core->earlier_descriptor_ = core->InstallEarlierStatusCodePpi();
  }
  // The module's entry point: file handle and services pointer, neither of which it uses.
  const uint64_t args[] = {0x0F11E0F11E, core->pei_services()};
  core->entry_status_ = core->Call(core->entry_, args);
  return core;
}

PeiCore::~PeiCore() {
  if (uc_) uc_close(uc_);
}

bool PeiCore::Load(const std::string& image_path, std::string* error) {
  auto file = ReadFile(image_path, error);
  if (!file) return false;
  auto image = ParsePeImage(*file, error);
  if (!image) return false;
  std::vector<uint8_t> memory = LayOutImage(*image, *file);
  if (!ApplyRelocations(*image, memory, image_base_, error)) return false;
  image_size_ = (memory.size() + kPage - 1) & ~(kPage - 1);
  memory.resize(image_size_, 0);
  if (uc_mem_map(uc_, image_base_, image_size_, UC_PROT_ALL) != UC_ERR_OK ||
      uc_mem_write(uc_, image_base_, memory.data(), memory.size()) != UC_ERR_OK) {
    *error = "cannot map the image at " + Hex(image_base_);
    return false;
  }
  // Each page gets only its section's rights, so a write into the image faults.
  uc_mem_protect(uc_, image_base_, image_size_, UC_PROT_READ);
  for (const Section& s : image->sections) {
    const uint64_t size = (std::max(s.virtual_size, s.raw_size) + kPage - 1) & ~(kPage - 1);
    uint32_t rights = 0;
    if (s.characteristics & kSectionRead) rights |= UC_PROT_READ;
    if (s.characteristics & kSectionWrite) rights |= UC_PROT_WRITE;
    if (s.characteristics & kSectionExecute) rights |= UC_PROT_EXEC;
    if (size != 0 && uc_mem_protect(uc_, image_base_ + s.virtual_address, size, rights) != UC_ERR_OK) {
      *error = "cannot protect section " + s.name;
      return false;
    }
  }
  entry_ = image_base_ + image->entry_rva;
  return true;
}

bool PeiCore::BuildPlatform(std::string* error) {
  const std::array<std::pair<uint64_t, uint64_t>, 6> regions = {{
      {kStubPage, kPage},
      {kCallbackCode, kCallbackCodeSize},
      {kPlatform, kPlatformSize},
      {kHobBase, kHobSize},
      {kStackBase, kStackSize},
      {kScratch, kScratchSize},
  }};
  for (const auto& [base, size] : regions) {
    if (uc_mem_map(uc_, base, size, UC_PROT_ALL) != UC_ERR_OK) {
      *error = "cannot map guest memory at " + Hex(base);
      return false;
    }
  }

  // Service stubs and the stop address, which is never executed: emulation ends there.
  std::vector<uint8_t> stubs(kPage, 0xF4);  // hlt
  for (uint64_t i = 0; i <= 6; ++i) stubs[i * kServiceStride] = 0xC3;
  Write(kStubPage, stubs);

  std::vector<uint8_t> callbacks(kCallbackCodeSize, 0xF4);
  std::memcpy(callbacks.data(), kCallbackBody, sizeof kCallbackBody);
  for (uint32_t i = 0; i < kCallbackStubs; ++i) {
    const size_t at = kPage + i * kCallbackStride;
    callbacks[at] = 0xB8;  // mov eax, imm32
    Put<uint32_t>(callbacks, at + 1, i);
    callbacks[at + 5] = 0xE9;  // jmp rel32 back to the body
    Put<int32_t>(callbacks, at + 6, -static_cast<int32_t>(at + 10));
  }
  Write(kCallbackCode, callbacks);

  // The services table: a header, then every entry at its place; the five the module may
  // use lead to their stubs, every other one to the stub that reports a stray call.
  std::vector<uint8_t> table(0x18 + 8 * kServicesEntries, 0);
  Put<uint64_t>(table, 0, 0x5652455320494550);  // "PEI SERV"
  Put<uint32_t>(table, 12, static_cast<uint32_t>(table.size()));
  for (size_t i = 0; i < kServicesEntries; ++i) Put<uint64_t>(table, 0x18 + 8 * i, kUnexpectedService);
  const std::array<std::pair<size_t, Service>, 5> positions = {{
      {0, Service::InstallPpi},
      {1, Service::ReInstallPpi},
      {2, Service::LocatePpi},
      {6, Service::GetHobList},
      {7, Service::CreateHob},
  }};
  for (const auto& [slot, service] : positions) {
    Put<uint64_t>(table, 0x18 + 8 * slot, kStubPage + static_cast<uint64_t>(service) * kServiceStride);
  }
  Write(kServicesTable, table);
  PointIdtAt(kIdtBase, kServicesCell);

  BuildHobList();

  uc_hook hook;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PeiCore::OnService), this,
                  kStubPage, kStubPage + 7 * kServiceStride - 1) != UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PeiCore::OnCallbackEntry),
                  this, kCallbackCode, kCallbackCode) != UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PeiCore::OnCallbackReturn),
                  this, kCallbackReturnPoint, kCallbackReturnPoint) != UC_ERR_OK) {
    *error = "cannot hook the service and callback stubs";
    return false;
  }
  return true;
}

// A hand-off header, then HOBs that other modules own. Two of them carry the packet GUID's
// bytes where a packet's name would be but are no packets (a memory-allocation HOB, and a
// GUID HOB whose name differs only in its last byte), and one differs only in the first field.
void PeiCore::BuildHobList() {
  std::vector<uint8_t> hobs;
  auto add = [&](uint16_t type, uint16_t length) {
    const size_t at = hobs.size();
    hobs.resize(at + length, 0x5A);
    Put<uint16_t>(hobs, at, type);
    Put<uint16_t>(hobs, at + 2, length);
    Put<uint32_t>(hobs, at + 4, 0);
    return at;
  };
  auto name = [&](size_t at, std::array<uint8_t, 16> guid) {
    std::memcpy(hobs.data() + at + 8, guid.data(), guid.size());
  };
  add(kHobTypeHandoff, kHandoffHobLength);
  name(add(kHobTypeMemoryAllocation, 48), kCallbackPacketGuid.Bytes());
  std::array<uint8_t, 16> last_byte_differs = kCallbackPacketGuid.Bytes();
  last_byte_differs[15] ^= 0x01;
  name(add(kHobTypeGuidExtension, 40), last_byte_differs);
  std::array<uint8_t, 16> first_field_differs = kCallbackPacketGuid.Bytes();
  first_field_differs[0] ^= 0x80;
  name(add(kHobTypeGuidExtension, 40), first_field_differs);
  add(kHobTypeResourceDescriptor, 48);
  add(kHobTypeUnused, 16);
  end_of_hob_list_ = kHobBase + hobs.size();
  add(kHobTypeEnd, kEndHobLength);

  // Hand-off header: version, boot mode, memory top and bottom, free top and bottom, end.
  Put<uint32_t>(hobs, 8, 9);
  Put<uint32_t>(hobs, 12, 0);
  Put<uint64_t>(hobs, 16, kHobBase + kHobSize);
  Put<uint64_t>(hobs, 24, kHobBase);
  Put<uint64_t>(hobs, 32, kHobBase + kHobSize);
  Put<uint64_t>(hobs, 40, kHobBase + hobs.size());
  Put<uint64_t>(hobs, 48, end_of_hob_list_);
  Write(kHobBase, hobs);
}

uint64_t PeiCore::InstallEarlierStatusCodePpi() {
  const auto guid = kStatusCodePpiGuid.Bytes();
  Write(kEarlierGuid, guid);
  Write64(kEarlierInterface, kEarlierReport);
  Write64(kEarlierDescriptor, kPpiFlagPpi | kPpiFlagTerminateList);
  Write64(kEarlierDescriptor + 8, kEarlierGuid);
  Write64(kEarlierDescriptor + 16, kEarlierInterface);
  ppi_database_.push_back(kEarlierDescriptor);
  return kEarlierDescriptor;
}

void PeiCore::PointIdtAt(uint64_t idt_base, uint64_t services_cell) {
  Write64(services_cell, kServicesTable);
  Write64(idt_base - 8, services_cell);
  uc_x86_mmr idtr{0, idt_base, 256 * 16 - 1, 0};
  uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr);
  services_cell_ = services_cell;
}

void PeiCore::MoveServicesPointer() { PointIdtAt(kMovedIdtBase, kMovedServicesCell); }

uint64_t PeiCore::Reg(int reg) {
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void PeiCore::SetReg(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

void PeiCore::Fault(std::string text) { faults_.push_back(std::move(text)); }

std::vector<uint8_t> PeiCore::Read(uint64_t address, size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  if (uc_mem_read(uc_, address, bytes.data(), length) != UC_ERR_OK) {
    Fault("read of " + std::to_string(length) + " bytes at " + Hex(address) + " failed");
  }
  return bytes;
}

uint64_t PeiCore::Read64(uint64_t address) {
  uint64_t value = 0;
  const auto bytes = Read(address, 8);
  std::memcpy(&value, bytes.data(), 8);
  return value;
}

void PeiCore::Write(uint64_t address, std::span<const uint8_t> bytes) {
  if (uc_mem_write(uc_, address, bytes.data(), bytes.size()) != UC_ERR_OK) {
    Fault("write of " + std::to_string(bytes.size()) + " bytes at " + Hex(address) + " failed");
  }
}

void PeiCore::Write64(uint64_t address, uint64_t value) {
  uint8_t bytes[8];
  std::memcpy(bytes, &value, 8);
  Write(address, bytes);
}

std::vector<Hob> PeiCore::Hobs() {
  std::vector<Hob> hobs;
  uint64_t at = kHobBase;
  while (at + 8 <= kHobBase + kHobSize) {
    const auto header = Read(at, 4);
    Hob hob{at, static_cast<uint16_t>(header[0] | header[1] << 8),
            static_cast<uint16_t>(header[2] | header[3] << 8)};
    hobs.push_back(hob);
    if (hob.type == kHobTypeEnd || hob.length == 0) break;
    at += hob.length;
  }
  return hobs;
}

uint64_t PeiCore::Call(uint64_t function, std::span<const uint64_t> args) {
  if (args.size() > 6) {
    Fault("more than six arguments");
    return ~0ull;
  }
  // The entry stack pointer is 8 below a 16-byte boundary, as after a call instruction.
  const uint64_t rsp = kStackBase + kStackSize - 0x100 - 8;
  Write64(rsp, kStopAddress);
  const std::array<int, 4> in_registers = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                           UC_X86_REG_R9};
  for (size_t i = 0; i < 6; ++i) {
    const uint64_t value = i < args.size() ? args[i] : kSpoilt + i;
    if (i < 4) {
      SetReg(in_registers[i], value);
    } else {
      Write64(rsp + 0x28 + 8 * (i - 4), value);
    }
  }
  for (const auto& [reg, value] : kCalleeSaved) SetReg(reg, value);
  SetReg(UC_X86_REG_RSP, rsp);
  SetReg(UC_X86_REG_RAX, kSpoilt);

  const uc_err err = uc_emu_start(uc_, function, kStopAddress, 0, kInstructionLimit);
  const uint64_t rip = Reg(UC_X86_REG_RIP);
  if (err != UC_ERR_OK) {
    Fault(std::string("emulation stopped at ") + Hex(rip) + ": " + uc_strerror(err));
    return ~0ull;
  }
  if (rip != kStopAddress) {
    Fault("call of " + Hex(function) + " did not return within the instruction limit");
    return ~0ull;
  }
  if (Reg(UC_X86_REG_RSP) != rsp + 8) Fault("call of " + Hex(function) + " left the stack unbalanced");
  for (const auto& [reg, value] : kCalleeSaved) {
    if (Reg(reg) != value) {
      Fault("call of " + Hex(function) + " did not preserve a callee-saved register");
      break;
    }
  }
  return Reg(UC_X86_REG_RAX);
}

std::optional<PeiCore::Located> PeiCore::Find(const std::array<uint8_t, 16>& guid,
                                              uint64_t instance) {
  for (uint64_t descriptor : ppi_database_) {
    const auto name = Read(Read64(descriptor + 8), 16);
    if (std::memcmp(name.data(), guid.data(), 16) != 0) continue;
    if (instance-- == 0) return Located{descriptor, Read64(descriptor + 16)};
  }
  return std::nullopt;
}

std::optional<PeiCore::Located> PeiCore::LocatePpi(const Guid& guid, uint64_t instance) {
  return Find(guid.Bytes(), instance);
}

uint64_t PeiCore::PpiFunction(const Guid& guid, size_t index) {
  auto located = Find(guid.Bytes(), 0);
  if (!located) {
    Fault("the PPI a call needs is not installed");
    return kStopAddress;
  }
  return Read64(located->interface + 8 * index);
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

void PeiCore::OnService(uc_struct*, uint64_t address, uint32_t, void* self_pointer) {
  auto* self = static_cast<PeiCore*>(self_pointer);
  const uint64_t index = (address - kStubPage) / kServiceStride;
  const uint64_t rsp = self->Reg(UC_X86_REG_RSP);
  if (address == kEarlierReport) {
    self->Fault("the earlier module's ReportStatusCode was called");
    self->SetReg(UC_X86_REG_RAX, kEfiSuccess);
    return;
  }
  if (address == kUnexpectedService) {
    self->Fault("a service the module does not need was called");
    self->SetReg(UC_X86_REG_RAX, kEfiInvalidParameter);
    return;
  }
  const auto service = static_cast<Service>(index);
  if (rsp % 16 != 8) self->Fault(std::string(ServiceName(service)) + " called with a misaligned stack");
  if (self->Reg(UC_X86_REG_RCX) != self->services_cell_) {
    self->Fault(std::string(ServiceName(service)) + " called without the services pointer");
  }
  const std::array<uint64_t, 5> args = {self->Reg(UC_X86_REG_RDX), self->Reg(UC_X86_REG_R8),
                                        self->Reg(UC_X86_REG_R9), self->Read64(rsp + 0x28),
                                        self->Read64(rsp + 0x30)};
  const uint64_t result = self->RunService(service, args);
  self->service_calls_.push_back({service, args, result});
  for (int reg : kScratchRegisters) self->SetReg(reg, kSpoilt);
  self->SetReg(UC_X86_REG_RAX, result);
}

uint64_t PeiCore::RunService(Service service, const std::array<uint64_t, 5>& args) {
  switch (service) {
    case Service::InstallPpi:
      return InstallPpi(args[0]);
    case Service::ReInstallPpi:
      return ReInstallPpi(args[0], args[1]);
    case Service::LocatePpi:
      return LocatePpiService(args[0], args[1], args[2], args[3]);
    case Service::GetHobList:
      if (args[0] == 0) return kEfiInvalidParameter;
      Write64(args[0], kHobBase);
      return kEfiSuccess;
    case Service::CreateHob:
      return CreateHob(static_cast<uint16_t>(args[0]), static_cast<uint16_t>(args[1]), args[2]);
  }
  return kEfiInvalidParameter;
}

// Installs every descriptor of a list up to the one that ends it; all must be PPIs.
uint64_t PeiCore::InstallPpi(uint64_t list) {
  if (list == 0) return kEfiInvalidParameter;
  std::vector<uint64_t> found;
  for (uint64_t at = list;; at += 24) {
    const uint64_t flags = Read64(at);
    if (!(flags & kPpiFlagPpi)) return kEfiInvalidParameter;
    found.push_back(at);
    if (flags & kPpiFlagTerminateList) break;
    if (found.size() == 64) return kEfiOutOfResources;
  }
  ppi_database_.insert(ppi_database_.end(), found.begin(), found.end());
  return kEfiSuccess;
}

uint64_t PeiCore::ReInstallPpi(uint64_t old_descriptor, uint64_t new_descriptor) {
  if (old_descriptor == 0 || new_descriptor == 0) return kEfiInvalidParameter;
  if (!(Read64(new_descriptor) & kPpiFlagPpi)) return kEfiInvalidParameter;
  for (uint64_t& entry : ppi_database_) {
    if (entry == old_descriptor) {
      entry = new_descriptor;
      return kEfiSuccess;
    }
  }
  return kEfiNotFound;
}

uint64_t PeiCore::LocatePpiService(uint64_t guid, uint64_t instance, uint64_t descriptor_out,
                                   uint64_t interface_out) {
  if (guid == 0 || interface_out == 0) return kEfiInvalidParameter;
  std::array<uint8_t, 16> name{};
  const auto bytes = Read(guid, 16);
  std::memcpy(name.data(), bytes.data(), 16);
  auto located = Find(name, instance);
  if (!located) return kEfiNotFound;
  if (descriptor_out != 0) Write64(descriptor_out, located->descriptor);
  Write64(interface_out, located->interface);
  return kEfiSuccess;
}

// Appends a HOB where the end HOB lies and moves the end behind it. The new body is left
// filled with a pattern, and on failure the output pointer is spoilt, because a caller may
// rely on neither.
uint64_t PeiCore::CreateHob(uint16_t type, uint16_t length, uint64_t hob_out) {
  if (hob_out == 0) return kEfiInvalidParameter;
  const uint64_t rounded = (uint64_t{length} + 7) & ~uint64_t{7};
  if (create_hob_fails_ || rounded < 8 || rounded > 0xFFF8 ||
      end_of_hob_list_ + rounded + kEndHobLength > kHobBase + kHobSize) {
    Write64(hob_out, kUnmapped);
    return kEfiOutOfResources;
  }
  const uint64_t hob = end_of_hob_list_;
  std::vector<uint8_t> bytes(rounded + kEndHobLength, kFreshHobFill);
  Put<uint16_t>(bytes, 0, type);
  Put<uint16_t>(bytes, 2, static_cast<uint16_t>(rounded));
  Put<uint32_t>(bytes, 4, 0);
  Put<uint16_t>(bytes, rounded, kHobTypeEnd);
  Put<uint16_t>(bytes, rounded + 2, kEndHobLength);
  Put<uint32_t>(bytes, rounded + 4, 0);
  Write(hob, bytes);
  end_of_hob_list_ = hob + rounded;
  Write64(kHobBase + 40, end_of_hob_list_ + kEndHobLength);  // free memory bottom
  Write64(kHobBase + 48, end_of_hob_list_);                  // end of the HOB list
  Write64(hob_out, hob);
  return kEfiSuccess;
}

void PeiCore::OnCallbackEntry(uc_struct*, uint64_t, uint32_t, void* self_pointer) {
  auto* self = static_cast<PeiCore*>(self_pointer);
  const uint64_t rsp = self->Reg(UC_X86_REG_RSP);
  const auto index = static_cast<uint32_t>(self->Reg(UC_X86_REG_RAX));
  if (rsp % 16 != 8) self->Fault("callback " + std::to_string(index) + " called with a misaligned stack");
  self->callback_calls_.push_back({index, self->Reg(UC_X86_REG_RCX),
                                   static_cast<uint32_t>(self->Reg(UC_X86_REG_RDX)),
                                   static_cast<uint32_t>(self->Reg(UC_X86_REG_R8)),
                                   static_cast<uint32_t>(self->Reg(UC_X86_REG_R9)),
                                   self->Read64(rsp + 0x28), self->Read64(rsp + 0x30)});
  for (int reg : kScratchRegisters) self->SetReg(reg, kSpoilt);
  self->SetReg(UC_X86_REG_RAX, 0);
  auto pending = self->actions_.find(index);
  if (pending == self->actions_.end() || pending->second.empty()) return;
  const CallbackAction action = pending->second.front();
  pending->second.pop_front();
  if (const auto* report = std::get_if<NestedReport>(&action)) {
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
}

}  // namespace kivo::status_router
