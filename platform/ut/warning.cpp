/*
 * Answers warning queries from one process-wide manager and records what is logged. Callers fetch
 * the manager pointer, which is null while the manager is switched off, and pass it to the query
 * and log functions, which accept that null. The manager's fields are guarded by its mutex, while
 * the two switches, present and hot, are atomics read without it. The test functions change the
 * same object directly, whether or not it is switched on.
 */
#include "ut/warning.h"

#include <atomic>
#include <map>
#include <mutex>

struct utWarningManagerContext {
    std::mutex mutex;
    int default_status = 1;
    // The transparent comparator lets find take a const char* without building a std::string for
    // the lookup.
    std::map<std::string, int, std::less<>> status;
    bool modes[8] = {};
    std::string last_printed;
    std::vector<ut::warning::test::LogRecord> log;
    int status_queries = 0;
    int log_calls = 0;
    bool keep_log = true;
};

namespace {
utWarningManagerContext& manager()
{
    static utWarningManagerContext m;
    return m;
}
std::atomic<bool> present{false};
std::atomic<bool> hot{false};
}  // namespace

utWarningManagerContext* utGetWarningManagerContextSafe()
{
    // The acquire load pairs with the release store in set_manager.
    return present.load(std::memory_order_acquire) ? &manager() : nullptr;
}

bool utIsWarningModeOn(utWarningManagerContext* ctx, int mode)
{
    if (ctx == nullptr || mode < 0 || mode >= 8) {
        return false;
    }
    std::lock_guard<std::mutex> lock(ctx->mutex);
    return ctx->modes[mode];
}

int utGetWarningStatus(utWarningManagerContext* ctx, const char* identifier)
{
    if (ctx == nullptr) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // The query is counted whether or not the identifier has its own entry; without one,
    // default_status is the answer.
    ++ctx->status_queries;
    auto it = ctx->status.find(identifier != nullptr ? identifier : "");
    return it != ctx->status.end() ? it->second : ctx->default_status;
}

void utSetLastPrintedWarningId(utWarningManagerContext* ctx, const char* identifier)
{
    if (ctx != nullptr) {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->last_printed = identifier != nullptr ? identifier : "";
    }
}

void utLogWarning(utWarningManagerContext* ctx, const char* explicit_id, const resource_core::BaseMsgID& id,
                  bool suppressed)
{
    if (ctx == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // The call is counted before keep_log is tested, so log_calls also covers calls that leave no
    // record.
    ++ctx->log_calls;
    if (ctx->keep_log) {
        ctx->log.push_back({explicit_id != nullptr ? explicit_id : "", id.identifier(), {}, {}, suppressed});
    }
}

void utLogWarning(utWarningManagerContext* ctx, const char* identifier, const std::u16string& format, std::va_list,
                  const std::u16string& text, bool suppressed)
{
    if (ctx == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ++ctx->log_calls;
    if (ctx->keep_log) {
        // The argument list is left unread: text already holds the expanded message, and
        // message_id stays empty for this form.
        ctx->log.push_back({identifier != nullptr ? identifier : "", "", format, text, suppressed});
    }
}

bool utPrintfIsHot() { return hot.load(std::memory_order_relaxed); }

namespace ut::warning::test {
void set_manager(bool on) { present.store(on, std::memory_order_release); }
void set_default_status(int status)
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    manager().default_status = status;
}
void set_status(const std::string& identifier, int status)
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    manager().status[identifier] = status;
}
void set_mode(int mode, bool on)
{
    if (mode >= 0 && mode < 8) {
        std::lock_guard<std::mutex> lock(manager().mutex);
        manager().modes[mode] = on;
    }
}
void set_hot(bool on) { hot.store(on, std::memory_order_relaxed); }
void set_log_records(bool keep)
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    manager().keep_log = keep;
}
int log_calls()
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    return manager().log_calls;
}
void reset()
{
    // The manager is hidden first and cleared afterwards under its lock. A pointer fetched earlier
    // stays valid, since the object is static, and then sees the start values.
    present.store(false);
    hot.store(false);
    auto& m = manager();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.default_status = 1;
    m.status.clear();
    for (bool& b : m.modes) {
        b = false;
    }
    m.last_printed.clear();
    m.log.clear();
    m.status_queries = 0;
    m.log_calls = 0;
    m.keep_log = true;
}
std::vector<LogRecord> log()
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    // The copy is made while the lock is held, so the caller gets a snapshot that later log calls
    // do not change.
    return manager().log;
}
std::string last_printed()
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    return manager().last_printed;
}
int status_queries()
{
    std::lock_guard<std::mutex> lock(manager().mutex);
    return manager().status_queries;
}
}  // namespace ut::warning::test
