// The recorder: one perf event per CPU on the program, inherited by every thread and process it
// creates, each with a ring buffer the kernel writes records into and we read them out of.
#include "switches.h"

#include <cerrno>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace procview {

namespace {

// Pages of records per CPU: what a drain, at least every 16 ms, finds waiting fits many times
// over, and the buffers of two CPUs stay within what the kernel lets a user lock without limits.
constexpr std::size_t kPages = 32, kFewestPages = 4;

// The fields every record ends with (sample_id_all, with PERF_SAMPLE_TID | PERF_SAMPLE_TIME).
struct Stamp {
    std::uint32_t pid, tid;
    std::uint64_t time;
};

// PERF_RECORD_FORK and PERF_RECORD_EXIT.
struct TaskRecord {
    std::uint32_t pid, ppid, tid, ptid;
    std::uint64_t time;
};

} // namespace

struct SwitchRecorder::Buffer {
    int fd = -1;
    void *map = nullptr;
    std::size_t length = 0; // the whole mapping: a header page, then the records
    ~Buffer() {
        if (map != nullptr)
            munmap(map, length);
        if (fd >= 0)
            close(fd);
    }
    Buffer() = default;
    Buffer(Buffer &&other) noexcept
        : fd(std::exchange(other.fd, -1)), map(std::exchange(other.map, nullptr)),
          length(other.length) {}
    Buffer &operator=(Buffer &&) = delete;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

std::unique_ptr<SwitchRecorder> SwitchRecorder::open(pid_t pid, std::string &refused) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_DUMMY;
    attr.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_TIME;
    attr.sample_id_all = 1;
    attr.context_switch = 1; // in and out, and whether it went out still runnable
    attr.task = 1;           // fork and exit
    attr.comm = 1;           // the name exec gives
    attr.comm_exec = 1;
    attr.inherit = 1; // every thread and process it starts
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.use_clockid = 1;
    attr.clockid = CLOCK_MONOTONIC; // the clock the readings and lines are stamped on

    std::unique_ptr<SwitchRecorder> recorder(new SwitchRecorder());
    long page = sysconf(_SC_PAGESIZE);
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    // Inherited events cannot share one buffer over all CPUs: one event, and buffer, per CPU.
    for (int cpu = 0; cpu < cpus; cpu++) {
        int fd = static_cast<int>(
            syscall(SYS_perf_event_open, &attr, pid, cpu, -1, PERF_FLAG_FD_CLOEXEC));
        if (fd < 0 && errno == ENODEV)
            continue; // a CPU not online
        if (fd < 0) {
            int error = errno;
            refused = std::string("perf_event_open: ") + std::strerror(error);
            if (error == EACCES || error == EPERM) {
                std::string level;
                if (FILE *file = fopen("/proc/sys/kernel/perf_event_paranoid", "re")) {
                    char text[16] = "";
                    if (fgets(text, sizeof text, file) != nullptr)
                        level = std::string(text, strcspn(text, "\n"));
                    fclose(file);
                }
                if (!level.empty())
                    refused += " (kernel.perf_event_paranoid is " + level + ")";
            }
            return nullptr;
        }
        Buffer &buffer = recorder->buffers_.emplace_back();
        buffer.fd = fd;
        // Beyond what a user may lock, a smaller buffer: drained as often, it still holds plenty.
        for (std::size_t pages = kPages; pages >= kFewestPages; pages /= 2) {
            buffer.length = static_cast<std::size_t>(page) * (pages + 1);
            void *map = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                buffer.map = map;
                break;
            }
            if (errno != EPERM && errno != ENOMEM)
                break;
        }
        if (buffer.map == nullptr) {
            refused = std::string("mmap of perf_event buffer: ") + std::strerror(errno);
            return nullptr;
        }
    }
    if (recorder->buffers_.empty()) {
        refused = "perf_event_open: no CPU online";
        return nullptr;
    }
    return recorder;
}

SwitchRecorder::~SwitchRecorder() = default;

bool SwitchRecorder::drain(std::chrono::steady_clock::time_point start, std::vector<Switch> &into,
                           std::map<pid_t, std::string> &names, std::map<pid_t, double> &execs) {
    const auto origin = start.time_since_epoch();
    auto seconds = [&](std::uint64_t ns) {
        return static_cast<double>(
                   static_cast<std::int64_t>(ns) -
                   std::chrono::duration_cast<std::chrono::nanoseconds>(origin).count()) /
               1e9;
    };
    for (Buffer &buffer : buffers_) {
        auto *header = static_cast<perf_event_mmap_page *>(buffer.map);
        const auto *data = static_cast<const unsigned char *>(buffer.map) + header->data_offset;
        const std::uint64_t size = header->data_size;
        std::uint64_t head = __atomic_load_n(&header->data_head, __ATOMIC_ACQUIRE);
        std::uint64_t tail = header->data_tail;
        std::vector<unsigned char> record;
        while (tail < head) {
            // A record may wrap around the buffer's end: copied out whole.
            perf_event_header top{};
            for (std::size_t i = 0; i < sizeof top; i++)
                reinterpret_cast<unsigned char *>(&top)[i] = data[(tail + i) % size];
            if (top.size < sizeof top || tail + top.size > head)
                break;
            record.resize(top.size);
            for (std::size_t i = 0; i < top.size; i++)
                record[i] = data[(tail + i) % size];
            tail += top.size;

            Stamp stamp{};
            if (record.size() >= sizeof top + sizeof stamp)
                std::memcpy(&stamp, record.data() + record.size() - sizeof stamp, sizeof stamp);
            auto pid = static_cast<pid_t>(stamp.pid), tid = static_cast<pid_t>(stamp.tid);
            switch (top.type) {
            case PERF_RECORD_SWITCH: {
                Switch::Kind kind = (top.misc & PERF_RECORD_MISC_SWITCH_OUT) == 0 ? Switch::Kind::on
                                    : (top.misc & PERF_RECORD_MISC_SWITCH_OUT_PREEMPT) != 0
                                        ? Switch::Kind::off_runnable
                                        : Switch::Kind::off_waiting;
                into.push_back({seconds(stamp.time), pid, tid, kind});
                break;
            }
            case PERF_RECORD_FORK:
            case PERF_RECORD_EXIT: {
                TaskRecord task{};
                if (record.size() < sizeof top + sizeof task)
                    break;
                std::memcpy(&task, record.data() + sizeof top, sizeof task);
                bool fork = top.type == PERF_RECORD_FORK;
                into.push_back({seconds(task.time), static_cast<pid_t>(task.pid),
                                static_cast<pid_t>(task.tid),
                                fork ? Switch::Kind::created : Switch::Kind::ended,
                                fork ? static_cast<pid_t>(task.ptid) : 0});
                break;
            }
            case PERF_RECORD_COMM: {
                // pid, tid, then the name, padded; the stamp after it.
                std::size_t from = sizeof top + 8, to = record.size() - sizeof stamp;
                if (from < to) {
                    const char *name = reinterpret_cast<const char *>(record.data() + from);
                    names[tid] = std::string(name, strnlen(name, to - from));
                }
                if ((top.misc & PERF_RECORD_MISC_COMM_EXEC) != 0)
                    execs.emplace(tid, seconds(stamp.time)); // the first: the program's own
                break;
            }
            case PERF_RECORD_LOST:
                lost_ = true;
                break;
            default:
                break;
            }
        }
        __atomic_store_n(&header->data_tail, tail, __ATOMIC_RELEASE);
    }
    return !lost_;
}

} // namespace procview
