// A small PEI core for tests: it runs the real status-router image in the Unicorn CPU
// emulator the way a platform's PEI core would. It loads the PE32+ file at a chosen base,
// applies its relocations, builds a HOB list, a PEI services table whose services are host
// functions behind stub addresses, an interrupt descriptor table with the services pointer
// just below it, and a PPI database; then it enters the module and calls the module's PPIs
// as other modules do, with the Microsoft x64 convention.
//
// It is as unkind as the convention allows: the entry point is handed a services pointer
// that is not the one, and every service and callback spoils the volatile registers, its
// home area, its stack argument slots and the stack below it. Every call into the module
// is checked for the callee-saved registers (XMM6-XMM15 among them), the direction flag and
// the stack; every write the module makes outside its own HOBs and its stack is caught.
//
// Callbacks are guest stubs: each call is recorded here with its six arguments, and a stub
// can be told to report a nested status code or to register another callback before it
// returns. Breaks of the calling convention and stray service calls are collected in faults().
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct uc_struct;

namespace kivo::status_router {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
  std::array<uint8_t, 16> Bytes() const;
};

inline constexpr Guid kRscHandlerPpiGuid{
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
inline constexpr Guid kStatusCodePpiGuid{
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};
inline constexpr Guid kCallbackPacketGuid{
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

inline constexpr uint64_t kEfiSuccess = 0;
inline constexpr uint64_t kEfiInvalidParameter = 0x8000000000000002;
inline constexpr uint64_t kEfiOutOfResources = 0x8000000000000009;
inline constexpr uint64_t kEfiNotFound = 0x800000000000000E;
inline constexpr uint64_t kEfiAlreadyStarted = 0x8000000000000014;

inline constexpr uint16_t kHobTypeHandoff = 0x0001;
inline constexpr uint16_t kHobTypeMemoryAllocation = 0x0002;
inline constexpr uint16_t kHobTypeResourceDescriptor = 0x0003;
inline constexpr uint16_t kHobTypeGuidExtension = 0x0004;
inline constexpr uint16_t kHobTypeUnused = 0xFFFE;
inline constexpr uint16_t kHobTypeEnd = 0xFFFF;

inline constexpr uint64_t kPpiFlagPpi = 0x00000010;
inline constexpr uint64_t kPpiFlagTerminateList = 0x80000000;

// One call of a callback stub, with its arguments at their declared widths.
struct CallbackCall {
  uint32_t callback;  // the stub's index
  uint64_t pei_services;
  uint32_t type;
  uint32_t value;
  uint32_t instance;
  uint64_t caller_id;
  uint64_t data;
  bool operator==(const CallbackCall&) const = default;
};

// What a callback stub does, once, at its next call.
struct NestedReport {
  uint64_t pei_services;
  uint32_t type;
  uint32_t value;
  uint32_t instance;
  uint64_t caller_id;
  uint64_t data;
};
struct NestedRegister {
  uint32_t callback;
};
using CallbackAction = std::variant<NestedReport, NestedRegister>;

enum class Service { InstallPpi, ReInstallPpi, LocatePpi, GetHobList, CreateHob };

struct ServiceCall {
  Service service;
  std::array<uint64_t, 5> args;  // after the services pointer
  uint64_t result;
};

struct Hob {
  uint64_t address;
  uint16_t type;
  uint16_t length;
};

// What the entry point gets as its PEI services parameter, which it must not use: the
// services are found through the interrupt descriptor table.
enum class EntryServices {
  kDecoy,  // a services pointer whose every service is a fault
  kZero,
};

inline constexpr uint64_t kPacketSlots = 64;

// A callback packet that is in the HOB list before the module runs. All 64 slots are
// written, those at or above the count too, so that reading one of them shows.
struct PresetPacket {
  uint64_t count = 0;
  std::array<uint64_t, kPacketSlots> slots{};
};

// Another module's HOB: its header, then the name (as far as the length reaches) and a
// filler. One shorter than a header still takes a header's 8 bytes in the list.
struct OtherHob {
  uint16_t type = kHobTypeUnused;
  uint16_t length = 24;
  std::array<uint8_t, 16> name{};
};

using HobBefore = std::variant<PresetPacket, OtherHob>;

struct PeiCoreOptions {
  uint64_t load_base = 0x00400000;
  EntryServices entry_services = EntryServices::kDecoy;
  // An earlier module has installed the status-code PPI before this one runs.
  bool earlier_status_code_ppi = false;
  // CreateHob answers out of resources from the start.
  bool create_hob_fails = false;
  // HOBs placed in this order after the hand-off and a memory-allocation HOB, before the
  // HOBs of other modules that every list has.
  std::vector<HobBefore> hobs_before;
};

class PeiCore {
 public:
  // Guest addresses of the platform's pieces.
  static constexpr uint64_t kStubPage = 0x01000000;
  static constexpr uint64_t kStopAddress = kStubPage + 0x800;
  // Callback code: a shared body, then one entry per callback, kCallbackStride apart.
  static constexpr uint64_t kCallbackCode = 0x01100000;
  static constexpr uint32_t kCallbackStubs = 3840;
  static constexpr uint64_t kCallbackEntries = kCallbackCode + 0x1000;
  static constexpr uint64_t kCallbackStride = 16;
  static constexpr uint64_t kCallbackCodeSize = 0x1000 + kCallbackStubs * kCallbackStride;
  static constexpr uint64_t kPlatform = 0x02000000;
  static constexpr uint64_t kIdtBase = kPlatform + 0x1000;
  static constexpr uint64_t kMovedIdtBase = kPlatform + 0x3000;
  static constexpr uint64_t kHobBase = 0x03000000;
  static constexpr uint64_t kHobSize = 0x40000;
  static constexpr uint64_t kStackBase = 0x04000000;
  static constexpr uint64_t kStackSize = 0x10000;
  // Read-only and executable for the module, writable by the host: tests put code and
  // the data that caller ids and status-code data point at here.
  static constexpr uint64_t kScratch = 0x05000000;
  static constexpr uint64_t kScratchSize = 0x10000;

  // Loads the image and builds the platform, then calls the module's entry point.
  // Returns nothing and sets *error when the image cannot be loaded or the emulator fails.
  static std::unique_ptr<PeiCore> Boot(const std::string& image_path,
                                       const PeiCoreOptions& options, std::string* error);
  ~PeiCore();
  PeiCore(const PeiCore&) = delete;
  PeiCore& operator=(const PeiCore&) = delete;

  uint64_t entry_status() const { return entry_status_; }
  uint64_t image_base() const { return image_base_; }
  uint64_t image_size() const { return image_size_; }
  // The EFI_PEI_SERVICES ** value that the services expect as their first argument.
  uint64_t pei_services() const { return services_cell_; }
  // Moves the interrupt descriptor table and the services pointer elsewhere, as a core
  // does when it moves into permanent memory; the old pointer is no longer the one.
  void MoveServicesPointer();
  uint64_t hob_list() const { return kHobBase; }
  // The addresses of the preset packets, in the order of the options.
  const std::vector<uint64_t>& preset_packets() const { return preset_packets_; }
  // The descriptor the earlier module installed (with earlier_status_code_ppi), else 0.
  uint64_t earlier_descriptor() const { return earlier_descriptor_; }

  // The PPI database, as LocatePpi answers it.
  struct Located {
    uint64_t descriptor;
    uint64_t interface;
  };
  std::optional<Located> LocatePpi(const Guid& guid, uint64_t instance);

  // Calls into the module through the located PPIs.
  uint64_t Register(uint64_t callback);
  uint64_t Unregister(uint64_t callback);
  uint64_t ReportStatusCode(uint64_t pei_services, uint32_t type, uint32_t value,
                            uint32_t instance, uint64_t caller_id, uint64_t data);
  // Calls a guest function as the module's callers do: up to six arguments, garbage in
  // every other argument register and slot; the callee's keeping of the convention is
  // checked on return. Gives its rax.
  uint64_t Call(uint64_t function, std::span<const uint64_t> args);

  static uint64_t CallbackAddress(uint32_t index);
  void QueueAction(uint32_t callback, CallbackAction action);
  const std::vector<CallbackCall>& callback_calls() const { return callback_calls_; }
  // The results of the nested calls made by callback stubs, in order.
  const std::vector<uint64_t>& nested_results() const { return nested_results_; }
  const std::vector<ServiceCall>& service_calls() const { return service_calls_; }
  void ClearRecords();

  void set_create_hob_fails(bool fails) { create_hob_fails_ = fails; }

  std::vector<uint8_t> Read(uint64_t address, size_t length);
  uint64_t Read64(uint64_t address);
  void Write(uint64_t address, std::span<const uint8_t> bytes);
  void Write64(uint64_t address, uint64_t value);
  // The HOB list as it is now, end HOB included, or up to a HOB too short for a header.
  std::vector<Hob> Hobs();

  // Counts the instructions executed inside the module image while on.
  void CountModuleInstructions(bool on);
  uint64_t module_instructions() const { return module_instructions_; }
  // From now on, tells `observer` the address of every basic block of the image as it
  // starts to run: the module's paths, for a fuzzer to follow.
  void ObserveModuleBlocks(std::function<void(uint64_t address)> observer);

  // Everything the core found wrong, in order.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  PeiCore() = default;
  bool Load(const std::string& image_path, std::string* error);
  bool BuildPlatform(const PeiCoreOptions& options, std::string* error);
  void PointIdtAt(uint64_t idt_base, uint64_t services_cell);
  void BuildHobList(const PeiCoreOptions& options);
  uint64_t InstallEarlierStatusCodePpi();

  // The registers a callee must preserve: the eight general ones, then XMM6-XMM15.
  struct CalleeSaved {
    std::array<uint64_t, 8> general;
    std::array<std::array<uint8_t, 16>, 10> xmm;
  };
  // One call into the module that is running: where its return address lies, and the end
  // of its home area and stack arguments. With the values its caller's callee-saved
  // registers had before it, and (for calls from a callback stub) the module's own ones,
  // which the stub gives back when it returns.
  struct Frame {
    uint64_t return_slot;
    uint64_t arguments_end;
    CalleeSaved expected;
    std::optional<CalleeSaved> module_registers;
  };

  bool BuildHooks(std::string* error);
  bool HookModuleCalls(std::string* error);
  void WriteCallbackCode();
  static void OnService(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void OnCallbackEntry(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void OnCallbackReturn(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void OnModuleInstruction(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void OnModuleBlock(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void OnWrite(uc_struct* uc, int type, uint64_t address, int size, int64_t value,
                      void* self);

  // The calling convention, from both sides.
  Frame EnterModule(uint64_t rsp, size_t parameters);
  void CheckReturnFromModule(const Frame& frame, const std::string& call);
  void CheckCalledByModule(const std::string& callee, uint64_t rsp);
  void SpoilCalleeStack(uint64_t rsp, size_t parameters);
  void SpoilVolatileRegisters();
  CalleeSaved ReadCalleeSaved();
  void WriteCalleeSaved(const CalleeSaved& registers);
  CalleeSaved FreshCalleeSaved();
  bool ModuleMayWrite(uint64_t address, uint64_t size) const;
  // A write that a service makes on the module's behalf, to an address the module gave.
  void WriteForModule(const char* service, uint64_t address, uint64_t value);

  uint64_t RunService(Service service, const std::array<uint64_t, 5>& args);
  uint64_t InstallPpi(uint64_t list);
  uint64_t ReInstallPpi(uint64_t old_descriptor, uint64_t new_descriptor);
  uint64_t LocatePpiService(uint64_t guid, uint64_t instance, uint64_t descriptor_out,
                            uint64_t interface_out);
  uint64_t CreateHob(uint16_t type, uint16_t length, uint64_t hob_out);
  std::optional<Located> Find(const std::array<uint8_t, 16>& guid, uint64_t instance);
  uint64_t Reg(int reg);
  void SetReg(int reg, uint64_t value);
  void Fault(std::string text);
  uint64_t PpiFunction(const Guid& guid, size_t index);

  uc_struct* uc_ = nullptr;
  uint64_t rounds_ = 0;  // calls in and out so far, to vary the spoilt values
  std::vector<Frame> frames_;
  std::vector<uint64_t> preset_packets_;
  // The HOBs the module may write into past their headers: the preset packets and every
  // HOB that CreateHob made for it, as address and length.
  std::vector<std::pair<uint64_t, uint64_t>> module_hobs_;
  uint64_t image_base_ = 0;
  uint64_t image_size_ = 0;
  uint64_t entry_ = 0;
  uint64_t entry_status_ = 0;
  uint64_t earlier_descriptor_ = 0;
  uint64_t services_cell_ = 0;
  uint64_t end_of_hob_list_ = 0;
  bool create_hob_fails_ = false;
  bool counting_ = false;
  uint64_t module_instructions_ = 0;
  size_t module_hook_ = 0;
  std::function<void(uint64_t)> block_observer_;
  std::vector<uint64_t> ppi_database_;  // descriptor addresses in installation order
  std::map<uint32_t, std::deque<CallbackAction>> actions_;
  std::vector<CallbackCall> callback_calls_;
  std::vector<uint64_t> nested_results_;
  std::vector<ServiceCall> service_calls_;
  std::vector<std::string> faults_;
};

}  // namespace kivo::status_router
