// One listed camera interface: its key and its vendor flag.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/platform.h"

struct VidPid_isVendor {
  WideString vidPid;          // up to 23 characters cut from the interface path
  std::int32_t isVendor = -1;  // 0 or 1 once assigned; -1 marks "not yet assigned"

  VidPid_isVendor() = default;
  VidPid_isVendor(const VidPid_isVendor& other) = default;
  VidPid_isVendor(VidPid_isVendor&& other) noexcept = default;
  ~VidPid_isVendor() = default;
  // Records are only ever copied into the list, never assigned.
  VidPid_isVendor& operator=(const VidPid_isVendor&) = delete;
  VidPid_isVendor& operator=(VidPid_isVendor&&) = delete;
};

using VidPidList = std::vector<VidPid_isVendor>;
