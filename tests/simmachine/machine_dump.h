#pragma once

#include <functional>
#include <string>

// The simulated machine's state as simpower's dump shows it: every scheme's values, and the
// values in effect.
namespace ksidle::simmachine {

constexpr char kBalanced[] = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";
constexpr char kHighPerformance[] = "{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}";

// The dump's lines that begin so ("value {GUID} " for a scheme's values, "effect " for the
// values in effect), in their order.
std::string DumpLines(const std::string& dump, const std::string& start);

// The same lines as a hold of the configured defaults leaves them in one of the standard
// schemes, as reset makes it, in simpower's order: the opt-in settings at the scheme's own
// values.
std::string HeldLines(const char* scheme, const std::string& start);

// The scheme's value lines.
std::string SchemeLines(const std::string& dump, const char* scheme);

// The whole hold in place: every value held written into the scheme, and the scheme
// activated, which put them into effect.
bool HeldInEffect(const std::string& dump, const char* scheme);

// Waits for the machine to come to a state; gives up only after a minute, for a hold that never
// comes.
bool DumpComesTo(const std::function<bool(const std::string& dump)>& state);

// The dump with one line's value replaced: the line that starts with `start`.
std::string WithLineValue(std::string dump, const std::string& start, const std::string& value);

// The dump with one value of Balanced, the active scheme, replaced, stored and in effect.
std::string WithBalancedValue(const std::string& dump, const std::string& setting,
                              const std::string& source, const std::string& value);

} // namespace ksidle::simmachine
