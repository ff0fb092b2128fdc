/* status-router: lets PEI modules register report-status-code callbacks and hands every
 * reported status code to all of them.
 *
 * The image holds no writable data. Registrations live in callback packets: GUID HOBs of
 * 544 bytes in the HOB list, each with a count and 64 callback slots. The PEI services are
 * looked up through the interrupt descriptor table register each time they are needed,
 * because nothing in the image may remember them. */
#include "pi.h"

#define PACKET_SLOTS 64

typedef struct {
  EFI_HOB_GUID_TYPE Hob;
  UINT64 Count; /* slots in use, emptied ones included */
  EFI_PEI_RSC_HANDLER_CALLBACK Slots[PACKET_SLOTS];
} CALLBACK_PACKET;

_Static_assert(sizeof(EFI_GUID) == 16, "GUIDs are 16 bytes");
_Static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24, "a PPI descriptor is three words");
_Static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
_Static_assert(sizeof(CALLBACK_PACKET) == 544, "a callback packet is 544 bytes");
_Static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18, "InstallPpi slot");
_Static_assert(__builtin_offsetof(EFI_PEI_SERVICES, GetHobList) == 0x48, "GetHobList slot");
_Static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob) == 0x50, "CreateHob slot");

static const EFI_GUID RscHandlerPpiGuid = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
static const EFI_GUID StatusCodePpiGuid = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};
static const EFI_GUID CallbackPacketGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                   EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI StatusRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                    const EFI_PEI_SERVICES **PeiServices);

/* The interfaces and descriptors keep external names so that the build can find them in the
 * link map and check that exactly their addresses are relocated. */
const EFI_PEI_RSC_HANDLER_PPI RscHandlerInterface = {Register, Unregister};
const EFI_PEI_PROGRESS_CODE_PPI StatusCodeInterface = {ReportStatusCode};
const EFI_PEI_PPI_DESCRIPTOR RscHandlerDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&RscHandlerPpiGuid, (VOID *)&RscHandlerInterface};
const EFI_PEI_PPI_DESCRIPTOR StatusCodeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&StatusCodePpiGuid, (VOID *)&StatusCodeInterface};

/* The PEI core keeps the address of its services pointer in the 8 bytes below the base of
 * the interrupt descriptor table. The asm is volatile so that every call reads it anew. */
static const EFI_PEI_SERVICES **PeiServicesFromIdt(void) {
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT64 Base;
  } Idtr;
  __asm__ volatile("sidt %0" : "=m"(Idtr));
  return *(const EFI_PEI_SERVICES ***)(UINTN)(Idtr.Base - sizeof(UINT64));
}

static int IsPacketName(const EFI_GUID *Name) {
  UINT64 Low, High, WantLow, WantHigh;
  __builtin_memcpy(&Low, Name, sizeof Low);
  __builtin_memcpy(&High, (const UINT8 *)Name + sizeof Low, sizeof High);
  __builtin_memcpy(&WantLow, &CallbackPacketGuid, sizeof WantLow);
  __builtin_memcpy(&WantHigh, (const UINT8 *)&CallbackPacketGuid + sizeof WantLow,
                   sizeof WantHigh);
  return Low == WantLow && High == WantHigh;
}

/* The first callback packet at or after Hob, or NULL at the end of the HOB list. A HOB too
 * short for its own header ends the list too: stepping over it would never get past it.
 * Kept out of line so that the dispatch loop keeps its registers for the callback
 * arguments. */
__attribute__((noinline)) static CALLBACK_PACKET *PacketFrom(EFI_HOB_GENERIC_HEADER *Hob) {
  for (;;) {
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        IsPacketName(&((EFI_HOB_GUID_TYPE *)Hob)->Name)) {
      return (CALLBACK_PACKET *)Hob;
    }
    Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength);
  }
}

static CALLBACK_PACKET *FirstPacket(void) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesFromIdt();
  VOID *HobList = NULL;
  if ((*PeiServices)->GetHobList(PeiServices, &HobList) != EFI_SUCCESS || HobList == NULL) {
    return NULL;
  }
  return PacketFrom((EFI_HOB_GENERIC_HEADER *)HobList);
}

static CALLBACK_PACKET *NextPacket(CALLBACK_PACKET *Packet) {
  return PacketFrom((EFI_HOB_GENERIC_HEADER *)((UINT8 *)Packet + Packet->Hob.Header.HobLength));
}

/* A new, empty packet at the end of the HOB list, or NULL when the core has no room. */
static CALLBACK_PACKET *CreatePacket(void) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesFromIdt();
  VOID *Hob = NULL;
  if ((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                sizeof(CALLBACK_PACKET), &Hob) != EFI_SUCCESS ||
      Hob == NULL) {
    return NULL;
  }
  CALLBACK_PACKET *Packet = (CALLBACK_PACKET *)Hob;
  Packet->Hob.Name = CallbackPacketGuid;
  Packet->Count = 0;
  return Packet;
}

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  /* The duplicate test covers every packet. The slot taken is the end of the first packet
   * with room, unless an emptied slot of a full packet comes before it. */
  CALLBACK_PACKET *Chosen = NULL;
  UINT64 ChosenIndex = 0;
  for (CALLBACK_PACKET *Packet = FirstPacket(); Packet != NULL; Packet = NextPacket(Packet)) {
    UINT64 Count = Packet->Count;
    if (Chosen == NULL && Count < PACKET_SLOTS) {
      Chosen = Packet;
      ChosenIndex = Count;
    }
    for (UINT64 Index = 0; Index < Count; Index++) {
      if (Packet->Slots[Index] == Callback) {
        return EFI_ALREADY_STARTED;
      }
      if (Chosen == NULL && Packet->Slots[Index] == NULL) {
        Chosen = Packet;
        ChosenIndex = Index;
      }
    }
  }
  if (Chosen == NULL) {
    /* Without a packet there is nowhere to keep the callback: report it, change nothing. */
    Chosen = CreatePacket();
    if (Chosen == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    ChosenIndex = 0;
  }
  Chosen->Slots[ChosenIndex] = Callback;
  if (ChosenIndex == Chosen->Count) {
    Chosen->Count++;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (CALLBACK_PACKET *Packet = FirstPacket(); Packet != NULL; Packet = NextPacket(Packet)) {
    for (UINT64 Index = 0; Index < Packet->Count; Index++) {
      if (Packet->Slots[Index] == Callback) {
        Packet->Slots[Index] = NULL;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

/* No guard against re-entry: a callback may report a code itself, or register another
 * callback, which this same dispatch then reaches because the count is read at every step
 * and the walk runs to the end of the HOB list. */
EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                   EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data) {
  for (CALLBACK_PACKET *Packet = FirstPacket(); Packet != NULL; Packet = NextPacket(Packet)) {
    for (UINT64 Index = 0; Index < Packet->Count; Index++) {
      EFI_PEI_RSC_HANDLER_CALLBACK Callback = Packet->Slots[Index];
      if (Callback != NULL) {
        Callback(PeiServices, Type, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StatusRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                    const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  /* A failure here is not fatal: Register tries again when it needs a packet. */
  (void)CreatePacket();

  const EFI_PEI_SERVICES **Services = PeiServicesFromIdt();
  (*Services)->InstallPpi(Services, &RscHandlerDescriptor);

  /* Take over a status-code PPI that an earlier module installed, so that everyone who
   * locates it from now on reaches this module. */
  EFI_PEI_PPI_DESCRIPTOR *Earlier = NULL;
  VOID *EarlierInterface = NULL;
  if ((*Services)->LocatePpi(Services, &StatusCodePpiGuid, 0, &Earlier, &EarlierInterface) ==
          EFI_SUCCESS &&
      Earlier != NULL) {
    (*Services)->ReInstallPpi(Services, Earlier, &StatusCodeDescriptor);
  } else {
    (*Services)->InstallPpi(Services, &StatusCodeDescriptor);
  }
  return EFI_SUCCESS;
}
