#include "platform/FlushWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/CommitJournal.h"
#include "platform/SpareFiles.h"

namespace korvane::platform {

namespace {

// Up to this many staged files are flushed one by one; a larger group flushes each file
// system once (syncfs), which costs the same for 10 files as for 10,000.
constexpr std::size_t kSyncEachUpTo = 4;
// Files set aside by commits that are settled (SpareFiles) together, between commits.
constexpr std::size_t kSettleAt = 256;
// The processor priority of a worker that follows another's commits (nice).
constexpr int kFollowerNice = 5;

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

// Through /proc/self/fd, the way any process may link a file it holds open without a name;
// where /proc is missing, by the descriptor itself (which takes a privilege).
int FlushWorker::LinkUnnamed(int fd, const std::string& to) {
    const std::string from = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return err;
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return err;
}

namespace {

// The units of a group: the entries of each, in the order of their first entry.
std::vector<std::vector<std::size_t>> UnitsOf(const std::vector<FlushEntry>& entries) {
    std::vector<std::vector<std::size_t>> units;
    std::map<int, std::size_t> byNumber;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int n = entries[i].unit;
        if (n >= 0) {
            auto [it, added] = byNumber.emplace(n, units.size());
            if (added) units.emplace_back();
            units[it->second].push_back(i);
        } else {
            units.push_back({i});
        }
    }
    return units;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes the journal of the units that take originals away; false when there are none.
// Returns the errno of a failed write in *error.
bool WriteJournal(int fd, const std::vector<FlushEntry>& entries,
                  const std::vector<std::vector<std::size_t>>& units, int* error) {
    std::vector<CommitJournal::Unit> journal;
    for (const auto& unit : units) {
        CommitJournal::Unit u;
        for (std::size_t i : unit) {
            const FlushEntry& e = entries[i];
            if (!e.staged.empty() && !e.target.empty())
                u.renames.push_back({e.staged, e.target, InodeOf(e.staged)});
            if (!e.original.empty()) u.originals.push_back({e.original, InodeOf(e.original)});
        }
        if (!u.originals.empty()) journal.push_back(std::move(u));
    }
    if (journal.empty()) return false;
    std::string bytes = CommitJournal::Encode(journal);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return true;
        }
        done += std::size_t(n);
    }
    if (::ftruncate(fd, off_t(bytes.size())) != 0) *error = errno;
    return true;
}

}  // namespace

FlushResult FlushWorker::Commit(const std::vector<FlushEntry>& entries, int journalFd,
                                CommitHalt halt, bool eachFile) {
    FlushResult result;
    if (halt == CommitHalt::kBeforeCommit) {
        result.halted = true;
        return result;
    }
    result.errors.assign(entries.size(), 0);
    const std::vector<std::vector<std::size_t>> units = UnitsOf(entries);

    // 0. The journal, flushed with the data below.
    int flushError = 0;
    bool journaled = journalFd >= 0 && WriteJournal(journalFd, entries, units, &flushError);

    // 1. The data.
    std::size_t staged = 0;
    for (const FlushEntry& e : entries) staged += e.staged.empty() ? 0 : 1;
    if (flushError != 0) {
        // nothing to flush: the journal could not be written
    } else if (eachFile || staged <= kSyncEachUpTo) {
        // Write-back of every file starts first, so their blocks are allocated together and
        // the first fsync's journal commit carries them all; one by one, each fsync would
        // wait for a commit of its own.
        std::vector<std::pair<int, bool>> fds;  // descriptor, opened here
        fds.reserve(staged);
        for (const FlushEntry& e : entries) {
            if (e.staged.empty()) continue;
            const bool own = e.fd < 0;
            int fd = own ? ::open(e.staged.c_str(), O_RDONLY | O_CLOEXEC) : e.fd;
            if (fd < 0 && flushError == 0) flushError = errno;
            if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fds.emplace_back(fd, own);
        }
        if (journaled && ::fdatasync(journalFd) != 0 && flushError == 0) flushError = errno;
        for (auto [fd, own] : fds) {
            if (fd < 0) continue;
            if (::fsync(fd) != 0 && flushError == 0) flushError = errno;
            if (own) ::close(fd);
        }
    } else {
        std::set<dev_t> done;
        if (journaled) {
            struct stat st {};
            if (::fstat(journalFd, &st) == 0) done.insert(st.st_dev);
            if (::syncfs(journalFd) != 0 && flushError == 0) flushError = errno;
        }
        for (const FlushEntry& e : entries) {
            if (e.staged.empty()) continue;
            struct stat st {};
            if ((e.fd >= 0 ? ::fstat(e.fd, &st) : ::stat(e.staged.c_str(), &st)) != 0) {
                if (flushError == 0) flushError = errno;
                continue;
            }
            if (!done.insert(st.st_dev).second) continue;
            int err = 0;
            if (e.fd >= 0) {
                err = ::syncfs(e.fd) == 0 ? 0 : errno;
            } else {
                err = SyncFd(e.staged, O_RDONLY, true);
            }
            if (err != 0 && flushError == 0) flushError = err;
        }
    }
    if (flushError != 0) {
        result.errors.assign(entries.size(), flushError);
        if (journaled) (void)::ftruncate(journalFd, 0);
        return result;
    }
    result.flushed = true;

    // 2. The names; a unit that cannot have all of them has none. New names come first and a
    // replaced file last, so a unit stopped before the end still has its old file.
    std::set<std::string> dirs;
    for (const auto& unit : units) {
        int unitError = 0;
        bool replaces = false, takesOriginals = false, unnamed = false;
        for (std::size_t i : unit) {
            replaces = replaces || entries[i].replace;
            takesOriginals = takesOriginals || !entries[i].original.empty();
            unnamed = unnamed || entries[i].fd >= 0;
        }
        if ((replaces || unnamed) && takesOriginals) unitError = EINVAL;
        std::vector<std::size_t> placed;
        for (int round = 0; round < 2 && unitError == 0; ++round) {
            for (std::size_t i : unit) {
                const FlushEntry& e = entries[i];
                if (e.staged.empty() || e.target.empty() || e.replace != (round == 1)) continue;
                int err = 0;
                if (e.replace) {
                    err = ::rename(e.staged.c_str(), e.target.c_str()) == 0 ? 0 : errno;
                } else if (e.fd >= 0) {
                    err = LinkUnnamed(e.fd, e.target);
                } else {
                    err = RenameNoReplace(e.staged, e.target);
                }
                if (err == 0) {
                    placed.push_back(i);
                } else {
                    unitError = err;
                    break;
                }
            }
        }
        if (unitError != 0) {
            for (std::size_t i : placed) {
                if (entries[i].fd >= 0) {
                    ::unlink(entries[i].target.c_str());
                } else if (!entries[i].replace) {
                    RenameNoReplace(entries[i].target, entries[i].staged);
                }
            }
            for (std::size_t i : unit) result.errors[i] = unitError;
            continue;
        }
        for (std::size_t i : placed) dirs.insert(DirOf(entries[i].target));
    }

    if (halt == CommitHalt::kAfterRenames) {
        result.halted = true;
        return result;
    }

    // 3. The directories holding them.
    for (const std::string& dir : dirs) {
        int err = SyncFd(dir, O_RDONLY | O_DIRECTORY, false);
        if (err == 0) continue;
        // The names may not survive a crash: keep the originals of the units placed there.
        for (const auto& unit : units) {
            bool there = false;
            for (std::size_t i : unit) {
                there = there || (result.errors[i] == 0 && !entries[i].target.empty() &&
                                  !entries[i].staged.empty() && DirOf(entries[i].target) == dir);
            }
            if (!there) continue;
            for (std::size_t i : unit) result.errors[i] = err;
        }
    }

    // 4. The originals: queue files out of their directory at once, freed later.
    std::string trashMade;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& original = entries[i].original;
        if (result.errors[i] != 0 || original.empty()) continue;
        std::string aside = entries[i].trash ? SetAside(original, trashMade) : std::string();
        if (!aside.empty()) {
            result.trash.push_back(std::move(aside));
        } else {
            ::unlink(original.c_str());
        }
    }

    if (halt == CommitHalt::kBeforeJournalEnd) {
        result.halted = true;
        return result;
    }

    // 5. Nothing is left to finish.
    if (journaled) (void)::ftruncate(journalFd, 0);
    return result;
}

FlushResult FlushWorker::RemoveFiles(const std::vector<std::string>& paths) {
    FlushResult result;
    result.errors.assign(paths.size(), 0);
    std::string trashMade;
    std::set<std::string> dirs;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string aside = SetAside(paths[i], trashMade);
        if (!aside.empty()) {
            result.trash.push_back(std::move(aside));
        } else if (::unlink(paths[i].c_str()) != 0 && errno != ENOENT) {
            result.errors[i] = errno;
            continue;
        }
        dirs.insert(DirOf(paths[i]));
    }
    for (const std::string& dir : dirs) {
        const int err = SyncFd(dir, O_RDONLY | O_DIRECTORY, false);
        if (err == 0) continue;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (result.errors[i] == 0 && DirOf(paths[i]) == dir) result.errors[i] = err;
        }
    }
    result.flushed = true;
    return result;
}

std::string FlushWorker::TrashDirFor(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".kvtrash/";
}

void CommitPriority::Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++busy_;
}

void CommitPriority::End() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_ > 0) --busy_;
        if (busy_ > 0) return;
    }
    quiet_.notify_all();
}

void CommitPriority::WaitQuiet() {
    std::unique_lock<std::mutex> lock(mutex_);
    quiet_.wait_for(lock, std::chrono::milliseconds(kMaxWaitMs), [this] { return busy_ == 0; });
}

std::string FlushWorker::SetAside(const std::string& path, std::string& lastMade) {
    std::string trash = TrashDirFor(path);
    if (trash != lastMade) {
        ::mkdir(trash.c_str(), 0700);
        lastMade = trash;
    }
    std::string aside = trash + path.substr(path.rfind('/') + 1);
    return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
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
        std::shared_ptr<CommitPriority> marked;  // ended when the commit has run
        std::vector<std::string> remove;         // set: a removal (RemoveFiles), not a commit
    };

    explicit Impl(bool eachFile) : eachFile_(eachFile), thread_([this] { Run(); }) {}

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (journalFd_ >= 0) ::close(journalFd_);
        // The owners' state in the jobs a halt dropped goes here, on the loop thread.
        dropped_.clear();
        // receiver_ goes with this object: completions still queued for it are dropped.
    }

    void Add(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (leads_) leads_->Begin();
            job.marked = leads_;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void SetPriority(std::shared_ptr<CommitPriority> priority, bool lead) {
        std::lock_guard<std::mutex> lock(mutex_);
        (lead ? leads_ : follows_) = std::move(priority);
    }

    void Free(std::vector<std::string> paths, std::vector<std::string> dirs) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& p : paths) settling_.push_back(std::move(p));
            for (auto& d : dirs) dirsToFree_.push_back(std::move(d));
        }
        wake_.notify_one();
    }

    bool UseJournal(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // The journal's own name survives a crash from the start.
        ::fsync(fd);
        std::string dir = DirOf(path);
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (journalFd_ >= 0) ::close(journalFd_);
        journalFd_ = fd;
        return true;
    }

    void HaltAt(CommitHalt point) {
        std::lock_guard<std::mutex> lock(mutex_);
        halt_ = point;
    }

    bool FreeingDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        return toFree_.empty() && dirsToFree_.empty() && settling_.empty() && !freeing_;
    }

    SpareFiles& Spares() { return spares_; }

  private:
    // Files out of their queues become spares once their way out is on the disk: the
    // directories they left and the trash directories they are in are flushed, and so is the
    // emptied journal (a journal that a crash brought back must never name a file that now
    // holds another message). One flush of each directory serves every file moved meanwhile.
    // What is not kept as a spare is freed.
    void Settle(std::unique_lock<std::mutex>& lock) {
        std::vector<std::string> files;
        files.swap(settling_);
        const int journal = journalFd_;
        freeing_ = true;
        lock.unlock();
        std::set<std::string> dirs;
        for (const std::string& f : files) {
            std::string trash = DirOf(f);
            dirs.insert(trash);
            std::string queue = trash.substr(0, trash.size() - 1);
            dirs.insert(DirOf(queue));
        }
        bool durable = true;
        for (const std::string& d : dirs) {
            int err = SyncFd(d, O_RDONLY | O_DIRECTORY, false);
            if (err != 0 && err != ENOENT) durable = false;
        }
        if (journal >= 0 && ::fdatasync(journal) != 0) durable = false;
        std::vector<std::string> rest;
        for (std::string& f : files) {
            if (!durable || !spares_.Keep(f)) rest.push_back(std::move(f));
        }
        lock.lock();
        freeing_ = false;
        for (auto& p : rest) toFree_.push_back(std::move(p));
    }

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
            for (auto& p : found) settling_.push_back(std::move(p));
            return true;
        }
        if (!settling_.empty()) {
            Settle(lock);
            return true;
        }
        if (toFree_.empty()) return false;
        // One file at a time: an unlink can take a millisecond (a file system that discards
        // freed blocks at once), and a commit handed in meanwhile goes first.
        std::string one = std::move(toFree_.front());
        toFree_.pop_front();
        freeing_ = true;
        lock.unlock();
        ::unlink(one.c_str());
        lock.lock();
        freeing_ = false;
        return true;
    }

    void Run() {
        while (true) {
            Job job;
            int journal = -1;
            CommitHalt halt = CommitHalt::kNever;
            std::shared_ptr<CommitPriority> follows;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] {
                    return stopping_ || !jobs_.empty() ||
                           (!halted_ &&
                            (!toFree_.empty() || !dirsToFree_.empty() || !settling_.empty()));
                });
                if (halted_) {
                    // As after a kill: nothing more runs, nothing is reported.
                    for (Job& j : jobs_) {
                        if (j.marked) std::exchange(j.marked, nullptr)->End();
                        dropped_.push_back(std::move(j));
                    }
                    jobs_.clear();
                    toFree_.clear();
                    dirsToFree_.clear();
                    settling_.clear();
                    if (stopping_) return;
                    continue;
                }
                if (jobs_.empty()) {
                    // Freeing space waits for the commits; at the end it is left for the next
                    // start (the files are out of every queue already).
                    if (stopping_) return;
                    FreeSome(lock);
                    continue;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
                journal = journalFd_;
                halt = halt_;
                follows = follows_;
            }
            if (follows) {
                // A worker that follows is background work: the loop, the leading worker and
                // the clients come first for the processor too.
                if (!lowered_) {
                    lowered_ = true;
                    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)),
                                        kFollowerNice);
                }
                follows->WaitQuiet();
            }
            FlushResult result = job.remove.empty() ? Commit(job.entries, journal, halt, eachFile_)
                                                    : RemoveFiles(job.remove);
            if (job.marked) std::exchange(job.marked, nullptr)->End();
            std::unique_lock<std::mutex> lock(mutex_);
            if (result.halted) {
                halted_ = true;
                dropped_.push_back(std::move(job));
                continue;
            }
            for (const std::string& p : result.trash) settling_.push_back(p);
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
            // A long run of commits settles its files on the way (after the report), so spares
            // keep coming; otherwise they wait for a moment without commits.
            if (settling_.size() >= kSettleAt) Settle(lock);
        }
    }

    QObject receiver_;  // lives on the loop thread; completions are queued to it
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<std::string> toFree_;
    std::deque<std::string> dirsToFree_;
    std::vector<std::string> settling_;      // out of their queues, not yet known to be on the disk
    std::shared_ptr<CommitPriority> leads_;  // marks this worker's commits
    std::shared_ptr<CommitPriority> follows_;  // waited for before each commit
    bool lowered_ = false;                     // the thread runs at kFollowerNice
    SpareFiles spares_;
    bool freeing_ = false;
    bool stopping_ = false;
    CommitHalt halt_ = CommitHalt::kNever;
    bool halted_ = false;
    std::vector<Job> dropped_;  // jobs a halt stopped or never ran
    int journalFd_ = -1;
    const bool eachFile_;
    std::thread thread_;
};

FlushWorker::FlushWorker(bool eachFile) : impl_(std::make_unique<Impl>(eachFile)) {}

FlushWorker::~FlushWorker() = default;

bool FlushWorker::UseJournal(const std::string& path) {
    return impl_->UseJournal(path);
}

void FlushWorker::FreeFiles(std::vector<std::string> paths) {
    impl_->Free(std::move(paths), {});
}

void FlushWorker::FreeContents(const std::vector<std::string>& dirs) {
    impl_->Free({}, dirs);
}

void FlushWorker::HaltAt(CommitHalt point) {
    impl_->HaltAt(point);
}

void FlushWorker::Lead(std::shared_ptr<CommitPriority> priority) {
    impl_->SetPriority(std::move(priority), true);
}

void FlushWorker::Follow(std::shared_ptr<CommitPriority> priority) {
    impl_->SetPriority(std::move(priority), false);
}

SpareFiles& FlushWorker::Spares() {
    return impl_->Spares();
}

bool FlushWorker::FreeingDone() const {
    return impl_->FreeingDone();
}

FlushWorker::Client::Client(FlushWorker& worker)
    : worker_(worker), state_(std::make_shared<State>()) {}

FlushWorker::Client::~Client() {
    state_->alive = false;
}

void FlushWorker::SetOnLargestGroup(std::function<void(std::size_t)> said) {
    onLargestGroup_ = std::move(said);
}

void FlushWorker::NoteGroup(const std::vector<FlushEntry>& entries) {
    std::set<int> units;
    std::size_t messages = 0;
    for (const FlushEntry& e : entries) {
        if (e.original.empty()) continue;
        if (e.unit < 0 || units.insert(e.unit).second) ++messages;
    }
    if (messages <= largestGroup_) return;
    largestGroup_ = messages;
    if (onLargestGroup_) onLargestGroup_(messages);
}

void FlushWorker::Client::Submit(std::vector<FlushEntry> entries, Done done) {
    worker_.NoteGroup(entries);
    ++state_->pending;
    worker_.impl_->Add({std::move(entries), state_, std::move(done), nullptr, {}});
}

void FlushWorker::Client::Remove(std::vector<std::string> paths, Done done) {
    ++state_->pending;
    worker_.impl_->Add({{}, state_, std::move(done), nullptr, std::move(paths)});
}

int FlushWorker::Client::Pending() const {
    return state_->pending;
}

}  // namespace korvane::platform
