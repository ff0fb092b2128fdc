// Build constants of kivo.
#pragma once

namespace kivo::version {

inline constexpr const char* RootName = "kivo";
inline constexpr const char* EnvPrefix = "KIVO_CLI";
inline constexpr const char* Version = KIVO_VERSION;
inline constexpr const char* Commit = KIVO_COMMIT;
// "kivo-cli/" followed by the version.
inline constexpr const char* UserAgent = "kivo-cli/" KIVO_VERSION;

}  // namespace kivo::version
