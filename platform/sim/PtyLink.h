// The pseudo-terminal pair of a simulated serial peer: the peer reads and writes the master side; the
// controller's side is linked at the board path of its port and held open in raw mode, so that the
// controller may close and reopen its port without the pair hanging up.
#pragma once
#include <string>

class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink() { close(); }
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Opens the pair and links `link_path` (its folder is created) to the controller's side; an old
    // link there is replaced, anything else refused. False with the reason.
    bool open(const std::string& link_path, std::string& error);
    // Removes the link (while it is still this pair's) and closes both sides.
    void close();
    // Removes every link in `folder` that names a pseudo-terminal: the links of pairs an earlier run
    // opened and could not remove (it was killed). Such a terminal is freed with its run, and the
    // system soon hands it to another process, whose peer would then get this station's bytes.
    static void remove_stale_links(const std::string& folder);
    int master() const { return master_; }
    // The controller's side (a /dev/pts path).
    const std::string& device() const { return slave_name_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
    std::string link_path_;
};
