// The one owner of the test pages' state: the display thread. The template edit copies (mtmp, ctmp,
// utmp), the chosen templates and what the main pages show of a template belong to it; its callbacks
// read and change them without a lock. The command entries and their parameter syncs also run on the
// host's calling thread and the Modbus threads: there they leave that state alone and hand their change
// of it to the display thread, which makes it between two of its callbacks, in the order handed over.
// An edit or a save on the pages therefore never meets a remote start half-way.
#pragma once
#include <cstdint>

// The interface pseudo-address on which the changes reach the display thread (an event: none is
// dropped or merged).
constexpr uint16_t IFACE_ADDR_PAGE_THREAD = 0xF010;

// Makes the calling thread the owner (the display thread, at the page modules' set-up) and opens the
// interface on which the changes handed over reach it.
void page_thread_take();
// Whether the calling thread may change the page state itself: the owner, or any thread while no
// owner has taken it (no page runs yet).
bool page_thread_here();
// A change of the page state: `change(arg)`.
using page_change = void (*)(uint32_t arg);
// Makes the change on the owner: at once when called there, else handed over to it.
void page_thread_run(page_change change, uint32_t arg);

// The edit copies Copies[0..Count-1] of a template kind and their store (Read: template number, row;
// 0 read). follow(index, row): the edit copy follows the stored row a sync has just read, at once on
// the owner; from another thread the owner reloads it from the store.
template <class Record, Record* Copies, unsigned Count, int (*Read)(uint8_t number, Record* out)>
struct page_thread_copies {
    static void reload(uint32_t index) {
        Record row{};
        if (index < Count && Read(static_cast<uint8_t>(index + 1), &row) == 0) Copies[index] = row;
    }
    static void follow(uint8_t index, const Record& row) {
        if (index >= Count) return;
        if (page_thread_here())
            Copies[index] = row;
        else
            page_thread_run(reload, index);
    }
};
