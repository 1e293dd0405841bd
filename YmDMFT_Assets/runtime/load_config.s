# The load configuration record of the image (64-bit layout) and the two
# control-flow guard pointers the loader fills in. The linker provides the
# __guard_* tables and counts when it links with /guard:cf; the record is
# found through the symbol _load_config_used.

  .section .rdata,"dr"
  .globl _load_config_used
  .p2align 3
_load_config_used:
  .long 320                        # Size
  .long 0                          # TimeDateStamp
  .short 0, 0                      # MajorVersion, MinorVersion
  .long 0, 0                       # GlobalFlagsClear, GlobalFlagsSet
  .long 0                          # CriticalSectionDefaultTimeout
  .quad 0, 0                       # DeCommitFreeBlockThreshold, DeCommitTotalFreeThreshold
  .quad 0                          # LockPrefixTable
  .quad 0, 0                       # MaximumAllocationSize, VirtualMemoryThreshold
  .quad 0                          # ProcessAffinityMask
  .long 0                          # ProcessHeapFlags
  .short 0, 0                      # CSDVersion, DependentLoadFlags
  .quad 0                          # EditList
  .quad 0                          # SecurityCookie: no stack cookies are compiled in
  .quad 0, 0                       # SEHandlerTable, SEHandlerCount (32-bit images only)
  .quad __guard_check_icall_fptr   # GuardCFCheckFunctionPointer
  .quad __guard_dispatch_icall_fptr # GuardCFDispatchFunctionPointer
  .quad __guard_fids_table         # GuardCFFunctionTable
  .quad __guard_fids_count         # GuardCFFunctionCount
  .long __guard_flags              # GuardFlags
  .short 0, 0                      # CodeIntegrity: Flags, Catalog
  .long 0, 0                       # CodeIntegrity: CatalogOffset, Reserved
  .quad __guard_iat_table          # GuardAddressTakenIatEntryTable
  .quad __guard_iat_count          # GuardAddressTakenIatEntryCount
  .quad __guard_longjmp_table      # GuardLongJumpTargetTable
  .quad __guard_longjmp_count      # GuardLongJumpTargetCount
  .quad 0                          # DynamicValueRelocTable
  .quad 0                          # CHPEMetadataPointer
  .quad 0, 0                       # GuardRFFailureRoutine, GuardRFFailureRoutineFunctionPointer
  .long 0                          # DynamicValueRelocTableOffset
  .short 0, 0                      # DynamicValueRelocTableSection, Reserved2
  .quad 0                          # GuardRFVerifyStackPointerFunctionPointer
  .long 0, 0                       # HotPatchTableOffset, Reserved3
  .quad 0                          # EnclaveConfigurationPointer
  .quad 0                          # VolatileMetadataPointer
  .quad __guard_eh_cont_table      # GuardEHContinuationTable
  .quad __guard_eh_cont_count      # GuardEHContinuationCount
  .quad 0, 0, 0                    # GuardXFG check, dispatch and table dispatch pointers
  .quad 0                          # CastGuardOsDeterminedFailureMode
  .quad 0                          # GuardMemcpyFunctionPointer

# The loader replaces these with its own check and dispatch routines when it
# enforces the guard; until then they point at routines that let every call
# through. The image itself makes no indirect call.
  .globl __guard_check_icall_fptr
  .globl __guard_dispatch_icall_fptr
  .p2align 3
__guard_check_icall_fptr:
  .quad guard_check_icall_nop
__guard_dispatch_icall_fptr:
  .quad guard_dispatch_icall_nop

  .text
  .p2align 4
guard_check_icall_nop:             # target in rcx: accepted
  ret
  .p2align 4
guard_dispatch_icall_nop:          # target in rax: called as is
  jmp *%rax
