/* The few Platform Initialization types this module touches, laid out as the PEI core
 * and the other modules of the phase expect them (x86-64, little-endian, natural alignment). */
#ifndef STATUS_ROUTER_PI_H
#define STATUS_ROUTER_PI_H

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
/* Long long is 64 bits under both the Unix and the Windows data models, while plain long is 32
   bits under the latter. */
typedef unsigned long long UINT64;
typedef UINT64 UINTN;
typedef void VOID;

/* A null pointer constant in C, so it can also be compared with and assigned to function pointers,
   as the callback slots need. */
#define NULL ((VOID *)0)

/* Every PEI interface uses the Microsoft x64 convention, whatever the compiler's default. */
#define EFIAPI __attribute__((ms_abi))

typedef UINTN EFI_STATUS;

/* The top bit marks an error and the low bits say which: EFI_NOT_FOUND is 0x800000000000000E.
   Success is plain zero. */
#define EFI_ERROR_BIT 0x8000000000000000ULL
#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER ((EFI_STATUS)(EFI_ERROR_BIT | 2))
#define EFI_OUT_OF_RESOURCES ((EFI_STATUS)(EFI_ERROR_BIT | 9))
#define EFI_NOT_FOUND ((EFI_STATUS)(EFI_ERROR_BIT | 14))
#define EFI_ALREADY_STARTED ((EFI_STATUS)(EFI_ERROR_BIT | 20))

/* 16 bytes without padding. The first three members are stored little-endian and Data4 in written
   order, so a Data1 of 0xE701458C begins in memory as 8C 45 01 E7. */
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

typedef VOID *EFI_PEI_FILE_HANDLE;

/* Hand-off blocks. */
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

/* HobLength counts the whole block, these 8 bytes included, so adding it to the block's address
   gives the next block. A length below 8 can't be valid. */
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

/* The header's 8 bytes and the GUID's 16 make 24, so a payload that starts with a UINT64 follows
   without padding. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

/* PPI descriptors. */
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
/* Ends a descriptor list. A descriptor installed on its own is a list of one and must carry this
   flag as well. */
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

/* Guid and Ppi are absolute addresses, so a descriptor stored in the image needs both of them
   relocated when the image moves. */
typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

/* Status codes. */
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

/* The router passes this on by pointer and reads none of it. */
typedef struct {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;

/* The PEI services table. Only the entries up to CreateHob are named; the module calls
 * nothing after it, so the rest of the table is left undeclared. */
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

/* Declared ahead of its body because the service types below take a pointer to it and the table in
   turn holds those types. */
typedef struct EFI_PEI_SERVICES EFI_PEI_SERVICES;

/* PeiServices is the address of the pointer to the table, not the table itself, so a call reads
   (*PeiServices)->InstallPpi(PeiServices, ...). */
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices,
                                                 VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices,
                                               UINT16 Type, UINT16 Length, VOID **Hob);

/* Position is the contract here. The 24-byte header puts InstallPpi at 0x18, and each 8-byte entry
   follows on from there to GetHobList at 0x48 and CreateHob at 0x50. */
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  /* Untyped because it is not called, but it must stay: without it GetHobList would be looked up
     at 0x40. */
  VOID *NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
};

/* The report-status-code handler PPI and the status-code (progress-code) PPI. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(const EFI_PEI_SERVICES **PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type,
                                                         EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance,
                                                         const EFI_GUID *CallerId,
                                                         const EFI_STATUS_CODE_DATA *Data);
/* No services pointer is passed, so an implementation has to find the PEI services by other means;
   the router reads them from below the interrupt descriptor table. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

/* Callers reach the functions by offset, Register at 0 and Unregister at 8, so the order can't
   change. */
typedef struct {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
} EFI_PEI_RSC_HANDLER_PPI;

/* The parameters match those of a handler callback one for one, which lets the router forward them
   unchanged. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(const EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance,
                                                       const EFI_GUID *CallerId,
                                                       const EFI_STATUS_CODE_DATA *Data);

typedef struct {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_PEI_PROGRESS_CODE_PPI;

#endif
