#include "platform/FlushWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace korvane::platform {

namespace {

// Up to this many staged files are flushed one by one; a larger group flushes each file
// system once (syncfs), which costs the same for 10 files as for 10,000.
constexpr std::size_t kSyncEachUpTo = 4;

int SyncFd(const std::string& path, int flags, bool wholeFileSystem) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = wholeFileSystem ? ::syncfs(fd) : ::fsync(fd);
    int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

std::string DirOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

// renameat2 where the file system has it, else a hard link and an unlink (which also never
// replaces).
int FlushWorker::RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

FlushResult FlushWorker::Commit(const std::vector<FlushEntry>& entries) {
    FlushResult result;
    result.errors.assign(entries.size(), 0);

    // 1. The data.
    int flushError = 0;
    if (entries.size() <= kSyncEachUpTo) {
        // Write-back of every file starts first, so their blocks are allocated together and
        // the first fsync's journal commit carries them all; one by one, each fsync would
        // wait for a commit of its own.
        std::vector<int> fds;
        fds.reserve(entries.size());
        for (const FlushEntry& e : entries) {
            int fd = ::open(e.staged.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && flushError == 0) flushError = errno;
            if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fds.push_back(fd);
        }
        for (int fd : fds) {
            if (fd < 0) continue;
            if (::fsync(fd) != 0 && flushError == 0) flushError = errno;
            ::close(fd);
        }
    } else {
        std::set<dev_t> done;
        for (const FlushEntry& e : entries) {
            struct stat st {};
            if (::stat(e.staged.c_str(), &st) != 0) {
                if (flushError == 0) flushError = errno;
                continue;
            }
            if (!done.insert(st.st_dev).second) continue;
            int err = SyncFd(e.staged, O_RDONLY, true);
            if (err != 0 && flushError == 0) flushError = err;
        }
    }
    if (flushError != 0) {
        result.errors.assign(entries.size(), flushError);
        return result;
    }
    result.flushed = true;

    // 2. The names.
    std::set<std::string> dirs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FlushEntry& e = entries[i];
        if (e.target.empty()) continue;
        result.errors[i] = RenameNoReplace(e.staged, e.target);
        if (result.errors[i] == 0) dirs.insert(DirOf(e.target));
    }

    // 3. The directories holding them.
    for (const std::string& dir : dirs) {
        int err = SyncFd(dir, O_RDONLY | O_DIRECTORY, false);
        if (err == 0) continue;
        // The names may not survive a crash: keep the originals of that directory.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (result.errors[i] == 0 && !entries[i].target.empty() &&
                DirOf(entries[i].target) == dir)
                result.errors[i] = err;
        }
    }

    // 4. The originals: out of their directory at once, freed later.
    std::set<std::string> trashMade;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& original = entries[i].original;
        if (result.errors[i] != 0 || original.empty()) continue;
        std::string trash = TrashDirFor(original);
        if (trashMade.insert(trash).second) ::mkdir(trash.c_str(), 0700);
        std::string aside = trash + original.substr(original.rfind('/') + 1);
        if (::rename(original.c_str(), aside.c_str()) == 0) {
            result.trash.push_back(aside);
        } else {
            ::unlink(original.c_str());
        }
    }
    return result;
}

std::string FlushWorker::TrashDirFor(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".kvtrash/";
}

// ---- the thread and the way back to the loop --------------------------------------------------

struct FlushWorker::Client::State {
    bool alive = true;
    int pending = 0;
};

class FlushWorker::Impl {
  public:
    struct Job {
        std::vector<FlushEntry> entries;
        std::shared_ptr<Client::State> client;
        Done done;
    };

    Impl() : thread_([this] { Run(); }) {}

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        // receiver_ goes with this object: completions still queued for it are dropped.
    }

    void Add(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void Free(std::vector<std::string> paths, std::vector<std::string> dirs) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& p : paths) toFree_.push_back(std::move(p));
            for (auto& d : dirs) dirsToFree_.push_back(std::move(d));
        }
        wake_.notify_one();
    }

    bool FreeingDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        return toFree_.empty() && dirsToFree_.empty() && !freeing_;
    }

  private:
    // Frees a few files when there is no commit to run; false when there was nothing to do.
    bool FreeSome(std::unique_lock<std::mutex>& lock) {
        if (!dirsToFree_.empty()) {
            std::string dir = std::move(dirsToFree_.front());
            dirsToFree_.pop_front();
            freeing_ = true;
            lock.unlock();
            std::vector<std::string> found;
            if (DIR* d = ::opendir(dir.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    std::string name = e->d_name;
                    if (name != "." && name != "..") found.push_back(dir + name);
                }
                ::closedir(d);
            }
            lock.lock();
            freeing_ = false;
            for (auto& p : found) toFree_.push_back(std::move(p));
            return true;
        }
        if (toFree_.empty()) return false;
        std::vector<std::string> some;
        for (int i = 0; i < 32 && !toFree_.empty(); ++i) {
            some.push_back(std::move(toFree_.front()));
            toFree_.pop_front();
        }
        freeing_ = true;
        lock.unlock();
        for (const std::string& p : some) ::unlink(p.c_str());
        lock.lock();
        freeing_ = false;
        return true;
    }

    void Run() {
        while (true) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] {
                    return stopping_ || !jobs_.empty() || !toFree_.empty() || !dirsToFree_.empty();
                });
                if (jobs_.empty()) {
                    // Freeing space waits for the commits; at the end it is left for the next
                    // start (the files are out of every queue already).
                    if (stopping_) return;
                    FreeSome(lock);
                    continue;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            FlushResult result = Commit(job.entries);
            std::lock_guard<std::mutex> lock(mutex_);
            for (const std::string& p : result.trash) toFree_.push_back(p);
            if (stopping_) continue;  // the owner of the receiver is going: report nothing
            QMetaObject::invokeMethod(
                &receiver_,
                [client = std::move(job.client), done = std::move(job.done),
                 result = std::move(result)]() {
                    if (!client->alive) return;
                    --client->pending;
                    if (done) done(result);
                },
                Qt::QueuedConnection);
        }
    }

    QObject receiver_;  // lives on the loop thread; completions are queued to it
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<std::string> toFree_;
    std::deque<std::string> dirsToFree_;
    bool freeing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

FlushWorker::FlushWorker() : impl_(std::make_unique<Impl>()) {}

FlushWorker::~FlushWorker() = default;

void FlushWorker::FreeContents(const std::vector<std::string>& dirs) {
    impl_->Free({}, dirs);
}

bool FlushWorker::FreeingDone() const {
    return impl_->FreeingDone();
}

FlushWorker::Client::Client(FlushWorker& worker)
    : worker_(worker), state_(std::make_shared<State>()) {}

FlushWorker::Client::~Client() {
    state_->alive = false;
}

void FlushWorker::Client::Submit(std::vector<FlushEntry> entries, Done done) {
    ++state_->pending;
    worker_.impl_->Add({std::move(entries), state_, std::move(done)});
}

int FlushWorker::Client::Pending() const {
    return state_->pending;
}

}  // namespace korvane::platform
