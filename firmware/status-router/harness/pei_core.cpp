// The platform side of the emulated PEI core: the image, the memory map, the services
// table and its services, the HOB list and the PPI database. The calls in and out of the
// module, with their conventions and the write watch, are in module_calls.cpp.
#include "pei_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "harness_internal.h"
#include "pe_image.h"

namespace kivo::status_router {
namespace {

// Service stubs: one `ret` each, 16 bytes apart, in the order of the Service enum; then
// one for every other entry of the services table, which the module must never call; one
// for the earlier module's ReportStatusCode, which nobody should reach once replaced; and
// one behind every entry of the decoy table that the entry point is handed.
constexpr uint64_t kServiceStride = 0x10;
constexpr uint64_t kUnexpectedService = PeiCore::kStubPage + 5 * kServiceStride;
constexpr uint64_t kEarlierReport = PeiCore::kStubPage + 6 * kServiceStride;
constexpr uint64_t kDecoyService = PeiCore::kStubPage + 7 * kServiceStride;
constexpr uint64_t kServiceStubs = 8;

// The platform page: the services table and the decoy one, the services pointer cells
// (where the interrupt descriptor table points, before and after a move, and the decoy
// one), the earlier module's PPI.
constexpr uint64_t kServicesTable = PeiCore::kPlatform;
constexpr uint64_t kServicesCell = PeiCore::kPlatform + 0x200;
constexpr uint64_t kMovedServicesCell = PeiCore::kPlatform + 0x208;
constexpr uint64_t kDecoyServicesCell = PeiCore::kPlatform + 0x210;
constexpr uint64_t kEarlierGuid = PeiCore::kPlatform + 0x300;
constexpr uint64_t kEarlierInterface = PeiCore::kPlatform + 0x320;
constexpr uint64_t kEarlierDescriptor = PeiCore::kPlatform + 0x340;
constexpr uint64_t kDecoyServicesTable = PeiCore::kPlatform + 0x600;
constexpr size_t kServicesEntries = 32;  // table slots after the header, all filled
constexpr uint64_t kPlatformSize = 0x4000;

constexpr uint64_t kHandoffHobLength = 56;
constexpr uint64_t kEndHobLength = 8;
constexpr uint64_t kHobHeaderLength = 8;
constexpr uint64_t kPacketLength = 544;
constexpr uint8_t kFreshHobFill = 0xCC;  // CreateHob leaves a HOB's body undefined
constexpr uint64_t kUnmapped = 0x00000DEAD0000000;

// Parameters of each service, the services pointer included, in the order of the enum.
constexpr std::array<size_t, 5> kServiceParameters = {2, 3, 5, 2, 4};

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

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A services table: a header, then every entry at its place, each leading to `stub_for`
// of its slot.
template <typename StubFor>
std::vector<uint8_t> ServicesTable(StubFor stub_for) {
  std::vector<uint8_t> table(0x18 + 8 * kServicesEntries, 0);
  Put<uint64_t>(table, 0, 0x5652455320494550);  // "PEI SERV"
  Put<uint32_t>(table, 12, static_cast<uint32_t>(table.size()));
  for (size_t i = 0; i < kServicesEntries; ++i) Put<uint64_t>(table, 0x18 + 8 * i, stub_for(i));
  return table;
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
  if (!core->Load(image_path, error) || !core->BuildPlatform(options, error)) return nullptr;
  if (options.earlier_status_code_ppi) {
    core->earlier_descriptor_ = core->InstallEarlierStatusCodePpi();
  }
  // The module's entry point: a file handle and a services pointer, neither of which it
  // may use; it must find the services the way every later call does.
  const uint64_t services =
      options.entry_services == EntryServices::kDecoy ? kDecoyServicesCell : 0;
  const uint64_t args[] = {0x0F11E0F11E, services};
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

bool PeiCore::BuildPlatform(const PeiCoreOptions& options, std::string* error) {
  // Only the HOB list and the stack are writable by guest code; the host writes anywhere.
  const std::array<std::tuple<uint64_t, uint64_t, uint32_t>, 6> regions = {{
      {kStubPage, kPage, UC_PROT_READ | UC_PROT_EXEC},
      {kCallbackCode, kCallbackCodeSize, UC_PROT_READ | UC_PROT_EXEC},
      {kPlatform, kPlatformSize, UC_PROT_READ},
      {kHobBase, kHobSize, UC_PROT_READ | UC_PROT_WRITE},
      {kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE},
      {kScratch, kScratchSize, UC_PROT_READ | UC_PROT_EXEC},
  }};
  for (const auto& [base, size, rights] : regions) {
    if (uc_mem_map(uc_, base, size, rights) != UC_ERR_OK) {
      *error = "cannot map guest memory at " + Hex(base);
      return false;
    }
  }

  // Service stubs and the stop address, which is never executed: emulation ends there.
  std::vector<uint8_t> stubs(kPage, 0xF4);  // hlt
  for (uint64_t i = 0; i < kServiceStubs; ++i) stubs[i * kServiceStride] = 0xC3;
  Write(kStubPage, stubs);
  WriteCallbackCode();

  // The five services the module may use lead to their stubs, every other entry to the
  // stub that reports a stray call. Every entry of the decoy table is a fault.
  const std::array<std::pair<size_t, Service>, 5> positions = {{
      {0, Service::InstallPpi},
      {1, Service::ReInstallPpi},
      {2, Service::LocatePpi},
      {6, Service::GetHobList},
      {7, Service::CreateHob},
  }};
  Write(kServicesTable, ServicesTable([&](size_t slot) {
          for (const auto& [at, service] : positions) {
            if (at == slot) return kStubPage + static_cast<uint64_t>(service) * kServiceStride;
          }
          return kUnexpectedService;
        }));
  Write(kDecoyServicesTable, ServicesTable([](size_t) { return kDecoyService; }));
  Write64(kDecoyServicesCell, kDecoyServicesTable);
  PointIdtAt(kIdtBase, kServicesCell);

  BuildHobList(options);
  return BuildHooks(error);
}

bool PeiCore::BuildHooks(std::string* error) {
  uc_hook hook;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PeiCore::OnService), this,
                  kStubPage, kStubPage + kServiceStubs * kServiceStride - 1) != UC_ERR_OK) {
    *error = "cannot hook the service stubs";
    return false;
  }
  return HookModuleCalls(error);
}

// A hand-off header, then HOBs that other modules own. Two of them carry the packet GUID's
// bytes where a packet's name would be but are no packets (a memory-allocation HOB, and a
// GUID HOB whose name differs only in its last byte), and one differs only in the first
// field. The HOBs of the options come after the memory-allocation HOB.
void PeiCore::BuildHobList(const PeiCoreOptions& options) {
  std::vector<uint8_t> hobs;
  auto add = [&](uint16_t type, uint16_t length) {
    const size_t at = hobs.size();
    hobs.resize(at + std::max<uint64_t>(length, kHobHeaderLength), 0x5A);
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
  for (const HobBefore& before : options.hobs_before) {
    if (const auto* other = std::get_if<OtherHob>(&before)) {
      const size_t at = add(other->type, other->length);
      const size_t named = std::min<size_t>(16, std::max<size_t>(other->length, 8) - 8);
      std::memcpy(hobs.data() + at + 8, other->name.data(), named);
      continue;
    }
    const auto& preset = std::get<PresetPacket>(before);
    const size_t at = add(kHobTypeGuidExtension, kPacketLength);
    name(at, kCallbackPacketGuid.Bytes());
    Put<uint64_t>(hobs, at + 24, preset.count);
    for (size_t i = 0; i < kPacketSlots; ++i) Put<uint64_t>(hobs, at + 32 + 8 * i, preset.slots[i]);
    preset_packets_.push_back(kHobBase + at);
    module_hobs_.emplace_back(kHobBase + at, kPacketLength);
  }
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
  while (at + kHobHeaderLength <= kHobBase + kHobSize) {
    const auto header = Read(at, 4);
    Hob hob{at, static_cast<uint16_t>(header[0] | header[1] << 8),
            static_cast<uint16_t>(header[2] | header[3] << 8)};
    hobs.push_back(hob);
    if (hob.type == kHobTypeEnd || hob.length < kHobHeaderLength) break;
    at += hob.length;
  }
  return hobs;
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

void PeiCore::OnService(uc_struct*, uint64_t address, uint32_t, void* self_pointer) {
  auto* self = static_cast<PeiCore*>(self_pointer);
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
  if (address == kDecoyService) {
    self->Fault("a service was called through the entry point's services parameter");
    self->SetReg(UC_X86_REG_RAX, kEfiInvalidParameter);
    return;
  }
  const auto service = static_cast<Service>((address - kStubPage) / kServiceStride);
  const std::string name = ServiceName(service);
  self->CheckCalledByModule(name, rsp);
  if (self->Reg(UC_X86_REG_RCX) != self->services_cell_) {
    self->Fault(name + " called without the services pointer");
  }
  const std::array<uint64_t, 5> args = {self->Reg(UC_X86_REG_RDX), self->Reg(UC_X86_REG_R8),
                                        self->Reg(UC_X86_REG_R9), self->Read64(rsp + 0x28),
                                        self->Read64(rsp + 0x30)};
  self->SpoilCalleeStack(rsp, kServiceParameters[static_cast<size_t>(service)]);
  const uint64_t result = self->RunService(service, args);
  self->service_calls_.push_back({service, args, result});
  self->SpoilVolatileRegisters();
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
      WriteForModule("GetHobList", args[0], kHobBase);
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
  if (descriptor_out != 0) WriteForModule("LocatePpi", descriptor_out, located->descriptor);
  WriteForModule("LocatePpi", interface_out, located->interface);
  return kEfiSuccess;
}

// Appends a HOB where the end HOB lies and moves the end behind it. The new body is left
// filled with a pattern, and on failure the output pointer is spoilt, because a caller may
// rely on neither.
uint64_t PeiCore::CreateHob(uint16_t type, uint16_t length, uint64_t hob_out) {
  if (hob_out == 0) return kEfiInvalidParameter;
  const uint64_t rounded = (uint64_t{length} + 7) & ~uint64_t{7};
  if (create_hob_fails_ || rounded < kHobHeaderLength || rounded > 0xFFF8 ||
      end_of_hob_list_ + rounded + kEndHobLength > kHobBase + kHobSize) {
    WriteForModule("CreateHob", hob_out, kUnmapped);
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
  module_hobs_.emplace_back(hob, rounded);
  Write64(kHobBase + 40, end_of_hob_list_ + kEndHobLength);  // free memory bottom
  Write64(kHobBase + 48, end_of_hob_list_);                  // end of the HOB list
  WriteForModule("CreateHob", hob_out, hob);
  return kEfiSuccess;
}

}  // namespace kivo::status_router
