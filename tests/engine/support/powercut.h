// A simulated power cut for durability tests: a model of the operating
// system's cache kept by the file hook. From Start on, everything in the
// tree counts as durable; then each file keeps what its last fsync saw and
// each directory the entries its last fsync saw. At the cut the tree is
// rebuilt as the disk would hold it: a file written since its last sync
// loses what was written, a file created since its directory's last sync is
// gone, a removed one is back, a renamed one is back under its old name.
//
// With keep_part the cut is a harsher one that the disk may also leave: a
// file's unsynced tail (what it grew by since its last sync) is kept in
// part, and the removals made in a directory since its last sync stay done
// while its other changes are undone.
//
// The model follows files by the names the file layer uses, so it sees
// every rename and removal: everything that writes under the tree must go
// through the file layer's hook while the model runs (files made outside it
// count as durable as they are when the model first meets them).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "foundation/testhooks.h"

namespace tarvel_test {

class PowerCut {
   public:
    bool active() const { return active_; }

    // Everything under `scope` (a directory) is durable as it stands now.
    void Start(const std::string& scope) {
        *this = PowerCut();
        scope_ = scope;
        active_ = true;
        Snapshot(scope_);
    }
    void Stop() { active_ = false; }

    // Called by the hook before each operation of the file layer.
    void Note(PlatFsOp op, const char* path, const char* to) {
        if (!active_ || path == nullptr || !Inside(path)) return;
        const std::string p = path;
        switch (op) {
            case PLAT_OP_WRITE: Ensure(p); break;
            case PLAT_OP_FSYNC:
                if (IsDir(p))
                    SyncDir(p);
                else
                    objs_[size_t(Ensure(p))].durable = ReadFile(p);
                break;
            case PLAT_OP_RENAME:
                if (to != nullptr && Exists(p)) {
                    const int o = Ensure(p);
                    cur_.erase(p);
                    cur_[to] = o;
                }
                break;
            case PLAT_OP_UNLINK:
                if (Exists(p)) {
                    cur_.erase(p);
                    removed_[Parent(p)].insert(Leaf(p));
                }
                break;
            case PLAT_OP_TRUNCATE: break;  // what a later sync sees counts
            case PLAT_OP_OPEN:
            case PLAT_OP_READ:
            case PLAT_OP_STAT:
            case PLAT_OP_LIST: break;  // nothing changes
        }
    }

    // Rebuilds the tree as the disk holds it after a cut now. Only what
    // differs is touched: most files of a cut tree are as they were.
    void Cut(bool keep_part) {
        active_ = false;
        std::vector<Item> items;
        Collect(scope_, keep_part, &items);
        std::map<std::string, const Item*> kept;
        for (const Item& i : items) kept[i.path] = &i;
        Prune(scope_, kept);
        for (const Item& i : items) {  // (a folder comes before what it holds)
            if (i.dir) {
                if (!IsDir(i.path)) mkdir(i.path.c_str(), 0777);
                continue;
            }
            bool there = false;
            const std::string now = ReadFile(i.path, &there);
            if (!there || now != i.content) WriteFile(i.path, i.content);
        }
    }

   private:
    struct Obj {
        std::string durable;
    };
    struct Entry {
        bool dir;
        int obj;
    };
    using Entries = std::map<std::string, Entry>;
    struct Item {
        std::string path;
        bool dir;
        std::string content;
    };

    // The tree itself or anything in it.
    bool Inside(const std::string& p) const {
        return p.compare(0, scope_.size(), scope_) == 0 &&
               (p.size() == scope_.size() || p[scope_.size()] == '/');
    }
    static bool IsDir(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    static bool Exists(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
    static std::string Parent(const std::string& p) { return p.substr(0, p.rfind('/')); }
    static std::string Leaf(const std::string& p) { return p.substr(p.rfind('/') + 1); }
    static std::vector<std::string> List(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    // The object a path names now; one met for the first time is durable as it is.
    int Ensure(const std::string& p) {
        auto it = cur_.find(p);
        if (it != cur_.end()) return it->second;
        objs_.push_back(Obj{ReadFile(p)});
        const int o = int(objs_.size()) - 1;
        cur_[p] = o;
        return o;
    }
    void SyncDir(const std::string& dir) {
        Entries e;
        for (const std::string& n : List(dir)) {
            const std::string p = dir + "/" + n;
            e[n] = IsDir(p) ? Entry{true, -1} : Entry{false, Ensure(p)};
        }
        dirs_[dir] = e;
        removed_.erase(dir);
    }
    void Snapshot(const std::string& dir) {
        SyncDir(dir);
        for (const auto& [name, e] : dirs_[dir])
            if (e.dir) Snapshot(dir + "/" + name);
    }

    // The path an object has now, if any.
    const std::string* Current(int o) const {
        for (const auto& [p, obj] : cur_)
            if (obj == o) return &p;
        return nullptr;
    }

    void Collect(const std::string& dir, bool keep_part, std::vector<Item>* items) {
        auto d = dirs_.find(dir);
        if (d == dirs_.end()) return;  // never synced since it was made: empty
        for (const auto& [name, e] : d->second) {
            if (keep_part && removed_[dir].count(name) > 0) continue;
            const std::string p = dir + "/" + name;
            if (e.dir) {
                items->push_back({p, true, ""});
                Collect(p, keep_part, items);
                continue;
            }
            std::string content = objs_[size_t(e.obj)].durable;
            const std::string* now = keep_part ? Current(e.obj) : nullptr;
            if (now != nullptr) {
                const std::string c = ReadFile(*now);
                if (c.size() > content.size() && c.compare(0, content.size(), content) == 0)
                    content = c.substr(0, content.size() + (c.size() - content.size() + 1) / 2);
            }
            items->push_back({p, false, content});
        }
    }

    // Removes what the folder holds beyond `kept`, or in the other form
    // (a file where a folder is kept, or the reverse).
    static void Prune(const std::string& dir, const std::map<std::string, const Item*>& kept) {
        for (const std::string& n : List(dir)) {
            const std::string p = dir + "/" + n;
            const bool is_dir = IsDir(p);
            auto k = kept.find(p);
            if (k != kept.end() && k->second->dir == is_dir) {
                if (is_dir) Prune(p, kept);
            } else if (is_dir) {
                RemoveBelow(p);
                rmdir(p.c_str());
            } else {
                unlink(p.c_str());
            }
        }
    }

    static void RemoveBelow(const std::string& dir) {
        for (const std::string& n : List(dir)) {
            const std::string p = dir + "/" + n;
            if (IsDir(p)) {
                RemoveBelow(p);
                rmdir(p.c_str());
            } else {
                unlink(p.c_str());
            }
        }
    }

    bool active_ = false;
    std::string scope_;
    std::vector<Obj> objs_;
    std::map<std::string, int> cur_;                        // path -> object now
    std::map<std::string, Entries> dirs_;                   // directory -> entries as of its last sync
    std::map<std::string, std::set<std::string>> removed_;  // directory -> names removed since its last sync
};

inline PowerCut g_power;

}  // namespace tarvel_test
