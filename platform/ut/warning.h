// The host's warning manager as the library asks it: per-identifier status
// with a default, the mode switches, the last printed identifier, the log,
// and whether the output takes hyperlinks. Here it is one process-wide
// manager, absent until a test (or a host) switches it on.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

#include "resource_core/base_msg_id.h"

struct utWarningManagerContext;

// The current instance's manager, or NULL (a standalone program).
utWarningManagerContext* utGetWarningManagerContextSafe();
bool utIsWarningModeOn(utWarningManagerContext* ctx, int mode);
// 0 off, 1 on, 2 error (or whatever the host stored for the identifier).
int utGetWarningStatus(utWarningManagerContext* ctx, const char* identifier);
void utSetLastPrintedWarningId(utWarningManagerContext* ctx, const char* identifier);
// Log record of a message-identifier warning; explicit_id may be NULL.
void utLogWarning(utWarningManagerContext* ctx, const char* explicit_id, const resource_core::BaseMsgID& id,
                  bool suppressed);
// Log record of a formatted warning. args is read, not consumed by the caller's copy.
void utLogWarning(utWarningManagerContext* ctx, const char* identifier, const std::u16string& format,
                  std::va_list args, const std::u16string& text, bool suppressed);
// Whether the output accepts hyperlinks.
bool utPrintfIsHot();

namespace ut::warning::test {
// Gives the process a warning manager (or takes it away); every setting below
// is kept across the switch. reset() restores everything to the start state:
// no manager, default status 1, modes off, not hot, empty log.
void set_manager(bool present);
void set_default_status(int status);
void set_status(const std::string& identifier, int status);
void set_mode(int mode, bool on);
void set_hot(bool hot);
// Whether log calls keep their records (default on); off, a log call only
// counts, as a host's log that writes nowhere would cost.
void set_log_records(bool keep);
int log_calls();
void reset();

struct LogRecord {
    std::string identifier;   // explicit identifier (message-identifier form) or the identifier
    std::string message_id;   // component:id of the message identifier; "" for formatted warnings
    std::u16string format;    // formatted warnings only
    std::u16string text;      // formatted warnings only
    bool suppressed;
};
std::vector<LogRecord> log();
std::string last_printed();
int status_queries();
}  // namespace ut::warning::test
