// Mini-Mach: ports, messages and exception ports in one process. Every function runs in any
// context, signal handlers included, unless its comment says otherwise: the state is a static
// pool changed only by atomics, and waiting is done on futexes.
#include "crash_reporter/os/mini_mach.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/port_table.h"
#include "crash_reporter/os/threads.h"

namespace crash::os {

namespace {

// An all-ones name; lookup rejects it, while swapTable accepts it as a new exception port without
// a lookup.
constexpr mach_port_name_t MACH_PORT_DEAD = 0xFFFFFFFFu;

// Slot life cycle: kFree, then kClaiming while mach_port_allocate sets it up, then kReceive or
// kPortSet, then kDead once that right goes, then kClaiming while freeIfUnused removes the name,
// then kFree again. lookup hides kFree and kClaiming slots.
enum Kind : std::uint32_t { kFree = 0, kClaiming = 1, kReceive = 2, kPortSet = 3, kDead = 4 };

// Messages are sent from signal handlers, which must leave errno as they found it: a futex that
// finds the word already changed (EAGAIN) or is interrupted (EINTR) is an ordinary outcome here.
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout) {
  const int savedErrno = errno;
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
  errno = savedErrno;
}

// Wakes every waiter, INT_MAX, not just one; each reloads its counter and rescans on its own.
void futexWake(std::atomic<std::uint32_t>* word) {
  const int savedErrno = errno;
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  errno = savedErrno;
}

std::int64_t monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // CLOCK_MONOTONIC keeps deadlines unaffected by wall-clock changes; 12 s and 345678901 ns gives
  // 12345 ms.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits on `word` while it holds `expected`; false when the deadline (ms, -1 none) has passed.
bool waitUntil(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::int64_t deadline) {
  // With no deadline it waits without a timeout and reports true even on a spurious wake; callers
  // loop and recheck.
  if (deadline < 0) {
    futexWait(word, expected, nullptr);
    return true;
  }
  // Deadline 5000 and now 3750 leave 1250 ms, so the timeout is {1 s, 250000000 ns}.
  const std::int64_t left = deadline - monotonicMs();
  if (left <= 0) return false;
  const timespec timeout = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
  // True after a wake or a timeout alike; on the caller's next loop the deadline check returns
  // false once time is up.
  futexWait(word, expected, &timeout);
  return true;
}

// A cell's state: free, being written, being read, or ready with its ticket added.
constexpr std::uint64_t kCellFree = 0;
constexpr std::uint64_t kCellWriting = 1;
constexpr std::uint64_t kCellReading = 2;
// Ready states are kCellReady plus the ticket, so ticket 0 is 3 and ticket 5 is 8; a larger seq
// means a later send, and dequeue takes the smallest value of at least kCellReady.
constexpr std::uint64_t kCellReady = 3;

struct Cell {
  std::atomic<std::uint64_t> seq{kCellFree};
  // Written before seq is released as ready, so a receiver that acquires the ready state sees the
  // right size.
  mach_msg_size_t size = 0;
  // Fixed at kMiniMachMessageMax per cell; doSend rejects anything larger before it gets here.
  alignas(8) std::uint8_t data[kMiniMachMessageMax];
};

// One port or port set. The name encodes the pool index; the generation in the name keeps a
// stale name from reaching a reused slot.
struct Port final : PortObject {
  // Read with acquire by lookup, so a slot is seen as live only after allocation has published its
  // name.
  std::atomic<std::uint32_t> kind{kFree};
  // Zero while the slot is free; lookup compares the full name, generation included.
  std::atomic<mach_port_name_t> name{0};
  // Bumped on each allocation of the slot, so each reuse gets a different name.
  std::atomic<std::uint32_t> generation{0};
  // Send-right references on the name; they keep a dead name alive until they reach zero.
  std::atomic<std::uint32_t> sendRefs{0};
  std::atomic<std::uint32_t> sendOnceRefs{0};
  std::atomic<std::uint32_t> memberOf{0};     // pool index + 1 of the port set, 0 for none
  // Name of the receive port that gets MACH_NOTIFY_NO_SENDERS when sendRefs falls to zero; 0 for
  // none, and exchanged to 0 so it fires at most once per request.
  std::atomic<mach_port_name_t> noSendersNotify{0};
  std::atomic<std::uint64_t> tail{0};  // the next ticket
  std::atomic<std::uint32_t> arrivals{0};    // futex word: moves on every enqueue (also a set's)
  std::atomic<std::uint32_t> departures{0};  // futex word: moves on every dequeue
  // The message queue itself; kMiniMachQueueLength cells bound how many sends can wait unreceived.
  std::array<Cell, kMiniMachQueueLength> cells;

  kern_return_t modRefs(mach_port_right_t right, mach_port_delta_t delta) override;
};

// All ports live in this static pool, so no call here allocates memory.
std::array<Port, kMiniMachPortCount> gPool;
std::atomic<int> gFailCountdown{0};

// Counts down by CAS; the call that takes the counter from 1 to 0 fails. Set to 3, the first two
// calls pass, the third fails and later calls see 0.
bool injectedFailure() {
  int left = gFailCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

Port* lookup(mach_port_name_t name) {
  // Names below kFirstMiniMachPortName, MACH_PORT_NULL among them, and the dead name never reach
  // the pool.
  if (name < kFirstMiniMachPortName || name == MACH_PORT_DEAD) return nullptr;
  // Allocation builds names as first + generation part * kMiniMachPortCount + index, so the
  // remainder recovers the index whatever the generation.
  Port& port = gPool[(name - kFirstMiniMachPortName) % kMiniMachPortCount];
  // A stale name lands on the same slot but fails here once the slot holds a newer generation or
  // is free.
  if (port.name.load(std::memory_order_acquire) != name) return nullptr;
  const std::uint32_t kind = port.kind.load(std::memory_order_acquire);
  return kind == kFree || kind == kClaiming ? nullptr : &port;
}
std::uint32_t indexOf(const Port* port) { return static_cast<std::uint32_t>(port - gPool.data()); }

// Frees a dead name once its last send and send-once reference is gone.
void freeIfUnused(Port* port) {
  // The name goes once no receive right, port set or reference is left on it.
  if (port->kind.load(std::memory_order_acquire) != kDead) return;
  if (port->sendRefs.load(std::memory_order_acquire) != 0 || port->sendOnceRefs.load(std::memory_order_acquire) != 0)
    return;
  std::uint32_t dead = kDead;
  // Only the caller that wins this CAS removes the name, so two drops racing to zero free the slot
  // once.
  if (!port->kind.compare_exchange_strong(dead, kClaiming, std::memory_order_acq_rel)) return;
  port_table_remove(port->name.load(std::memory_order_relaxed));
  // The name is cleared before kind becomes kFree, so allocation cannot reclaim the slot while
  // lookups could still match the old name.
  port->name.store(0, std::memory_order_release);
  port->kind.store(kFree, std::memory_order_release);
}

// Declared early because sendNoSenders queues its notification directly.
mach_msg_return_t enqueue(Port* port, const void* data, mach_msg_size_t size, std::int64_t deadline);

// Builds the no-senders notification as the receiver sees it and enqueues it directly, bypassing
// doSend, so no right on the notify port is needed.
void sendNoSenders(mach_port_name_t notify, mach_port_name_t about) {
  struct {
    mach_msg_header_t header;
    NDR_record_t ndr;
    std::uint32_t count;
  } message{};
  message.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_PORT_SEND_ONCE, 0);
  message.header.msgh_size = sizeof(message);
  message.header.msgh_remote_port = MACH_PORT_NULL;
  message.header.msgh_local_port = notify;
  message.header.msgh_id = MACH_NOTIFY_NO_SENDERS;
  message.ndr = NDR_record;
  message.count = 0;
  (void)about;
  // The notification's send-once right is held by the table, not by a user of the name space.
  if (Port* target = lookup(notify)) {
    // Only a live receive port gets it; with no deadline this enqueue waits for a free cell if
    // that queue is full.
    if (target->kind.load(std::memory_order_acquire) == kReceive) enqueue(target, &message, sizeof(message), -1);
  }
}

// The CAS loop never takes the count below zero; with no references left it returns
// KERN_INVALID_RIGHT.
kern_return_t dropSend(Port* port) {
  std::uint32_t refs = port->sendRefs.load(std::memory_order_acquire);
  for (;;) {
    if (refs == 0) return KERN_INVALID_RIGHT;
    if (port->sendRefs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) break;
  }
  // refs holds the value before the decrement, so 1 means this call dropped the last send right.
  if (refs == 1) {
    const mach_port_name_t notify = port->noSendersNotify.exchange(0, std::memory_order_acq_rel);
    // Not sent once the receive right is gone, since nobody could receive on the port.
    if (notify != 0 && port->kind.load(std::memory_order_acquire) == kReceive)
      sendNoSenders(notify, port->name.load(std::memory_order_relaxed));
  }
  freeIfUnused(port);
  return KERN_SUCCESS;
}

kern_return_t dropSendOnce(Port* port) {
  std::uint32_t refs = port->sendOnceRefs.load(std::memory_order_acquire);
  for (;;) {
    if (refs == 0) return KERN_INVALID_RIGHT;
    if (port->sendOnceRefs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) break;
  }
  freeIfUnused(port);
  return KERN_SUCCESS;
}

// Also called for port sets, which have no queue of their own.
void destroyPort(Port* port) {
  // Receive right or port set given back: queued messages are dropped, members leave the set,
  // waiting receivers wake up and find the name gone.
  const std::uint32_t kind = port->kind.load(std::memory_order_acquire);
  if (kind == kPortSet) {
    for (Port& member : gPool) {
      std::uint32_t expected = indexOf(port) + 1;
      // The CAS clears only members whose memberOf still names this set, leaving ports in other
      // sets as they are.
      member.memberOf.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
  }
  port->memberOf.store(0, std::memory_order_release);
  port->noSendersNotify.store(0, std::memory_order_release);
  // Marked dead before the counters move, so woken receivers in doReceive return
  // MACH_RCV_PORT_DIED and waiting senders in enqueue return MACH_SEND_INVALID_DEST.
  port->kind.store(kDead, std::memory_order_release);
  port->arrivals.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&port->arrivals);
  port->departures.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&port->departures);
  // Queued cells are left as they are; mach_port_allocate resets them when the slot is reused.
  freeIfUnused(port);
}

// For receive and port-set rights, delta 0 only checks the right and -1 destroys it; any other
// delta is KERN_INVALID_VALUE.
kern_return_t Port::modRefs(mach_port_right_t right, mach_port_delta_t delta) {
  const std::uint32_t current = kind.load(std::memory_order_acquire);
  if (right == MACH_PORT_RIGHT_RECEIVE || right == MACH_PORT_RIGHT_PORT_SET) {
    const std::uint32_t wanted = right == MACH_PORT_RIGHT_RECEIVE ? kReceive : kPortSet;
    if (current != wanted) return KERN_INVALID_RIGHT;
    if (delta == 0) return KERN_SUCCESS;
    if (delta != -1) return KERN_INVALID_VALUE;
    destroyPort(this);
    return KERN_SUCCESS;
  }
  // The counter is picked before the right is validated; an invalid right returns on the next line
  // before it is used.
  std::atomic<std::uint32_t>& refs = right == MACH_PORT_RIGHT_SEND_ONCE ? sendOnceRefs : sendRefs;
  if (right != MACH_PORT_RIGHT_SEND && right != MACH_PORT_RIGHT_SEND_ONCE) return KERN_INVALID_RIGHT;
  if (delta > 0) {
    // References can be added only to a name that already holds some: with sendRefs at 0, +1 gives
    // KERN_INVALID_RIGHT.
    if (current != kReceive && current != kDead) return KERN_INVALID_RIGHT;
    if (refs.load(std::memory_order_acquire) == 0) return KERN_INVALID_RIGHT;
    refs.fetch_add(static_cast<std::uint32_t>(delta), std::memory_order_acq_rel);
    return KERN_SUCCESS;
  }
  if (delta == 0) return KERN_SUCCESS;
  if (delta != -1) {
    // Several references at once: one by one, so the last one still notifies.
    if (refs.load(std::memory_order_acquire) < static_cast<std::uint32_t>(-static_cast<std::int64_t>(delta)))
      return KERN_INVALID_VALUE;
    // For delta -3 this runs with i at 0, -1 and -2, so three single drops.
    for (mach_port_delta_t i = 0; i > delta; --i) {
      if ((right == MACH_PORT_RIGHT_SEND ? dropSend(this) : dropSendOnce(this)) != KERN_SUCCESS)
        return KERN_INVALID_VALUE;
    }
    return KERN_SUCCESS;
  }
  if (right == MACH_PORT_RIGHT_SEND) {
    // mach_port_deallocate of a name whose only right is a send-once right drops that one.
    if (sendRefs.load(std::memory_order_acquire) == 0 && sendOnceRefs.load(std::memory_order_acquire) != 0)
      return dropSendOnce(this);
    return dropSend(this);
  }
  return dropSendOnce(this);
}

mach_msg_return_t enqueue(Port* port, const void* data, mach_msg_size_t size, std::int64_t deadline) {
  // Lock-free bounded queue: a sender claims any free cell by compare-and-swap, fills it and
  // marks it ready with the ticket it drew, and receivers take the ready cell with the lowest
  // ticket. A signal handler that interrupts a sender halfway takes another cell, and receivers
  // never wait for the interrupted one, so the handler's send cannot deadlock on its own thread.
  for (;;) {
    if (port->kind.load(std::memory_order_acquire) != kReceive) return MACH_SEND_INVALID_DEST;
    // Read before the scan, so a receive that frees a cell between the scan and the wait changes
    // the word and the futex wait returns at once instead of missing it.
    const std::uint32_t seen = port->departures.load(std::memory_order_acquire);
    for (Cell& cell : port->cells) {
      std::uint64_t state = cell.seq.load(std::memory_order_acquire);
      if (state != kCellFree) continue;
      // Losing the CAS to another sender just moves on to the next cell.
      if (!cell.seq.compare_exchange_strong(state, kCellWriting, std::memory_order_acq_rel)) continue;
      // The ticket is drawn only after a cell is claimed, so tickets order sends by when they
      // claimed, not by which cell they took.
      const std::uint64_t ticket = port->tail.fetch_add(1, std::memory_order_acq_rel);
      std::memcpy(cell.data, data, size);
      cell.size = size;
      // The release store publishes data and size along with the ready state.
      cell.seq.store(kCellReady + ticket, std::memory_order_release);
      port->arrivals.fetch_add(1, std::memory_order_acq_rel);
      futexWake(&port->arrivals);
      // A port in a set also bumps the set's counter, which is the word a receiver on the set
      // waits on.
      const std::uint32_t set = port->memberOf.load(std::memory_order_acquire);
      if (set != 0) {
        gPool[set - 1].arrivals.fetch_add(1, std::memory_order_acq_rel);
        futexWake(&gPool[set - 1].arrivals);
      }
      return MACH_MSG_SUCCESS;
    }
    // Every cell is busy: wait for a departure, then rescan; past the deadline the send reports
    // MACH_SEND_TIMED_OUT.
    if (!waitUntil(&port->departures, seen, deadline)) return MACH_SEND_TIMED_OUT;
  }
}

// Takes the oldest ready message of `port` into `out`. 1 taken, 0 empty, -1 too large
// (its size in *needed).
int dequeue(Port* port, void* out, mach_msg_size_t capacity, bool large, mach_msg_size_t* needed,
            mach_msg_size_t* got) {
  for (;;) {
    // Scans all cells for the smallest ready seq, which is the oldest ticket.
    Cell* oldest = nullptr;
    std::uint64_t oldestState = 0;
    for (Cell& cell : port->cells) {
      const std::uint64_t state = cell.seq.load(std::memory_order_acquire);
      // Free, writing and reading cells are below kCellReady and are skipped, so a half-written
      // cell never holds up the others.
      if (state < kCellReady) continue;
      if (oldest == nullptr || state < oldestState) {
        oldest = &cell;
        oldestState = state;
      }
    }
    if (oldest == nullptr) return 0;
    const mach_msg_size_t size = oldest->size;
    // With the large option the message stays queued and only its size is reported, so the caller
    // can retry with a bigger buffer.
    if (size > capacity && large) {
      *needed = size;
      return -1;
    }
    // Fails when another receiver took this cell first; the scan then starts over.
    if (!oldest->seq.compare_exchange_strong(oldestState, kCellReading, std::memory_order_acq_rel)) continue;
    // Without the large option a message too large is cut to the buffer, and lost as Mach loses it.
    std::memcpy(out, oldest->data, size < capacity ? size : capacity);
    *got = size;
    oldest->seq.store(kCellFree, std::memory_order_release);
    // The departure wakes senders waiting for a free cell.
    port->departures.fetch_add(1, std::memory_order_acq_rel);
    futexWake(&port->departures);
    return 1;
  }
}

// Maps the sender's disposition to the right type the receiver is shown: any send disposition
// gives PORT_SEND, move or make send-once gives PORT_SEND_ONCE, and anything else 0.
mach_msg_bits_t carried(mach_msg_bits_t disposition) {
  switch (disposition) {
    case MACH_MSG_TYPE_MOVE_SEND:
    case MACH_MSG_TYPE_COPY_SEND:
    case MACH_MSG_TYPE_MAKE_SEND:
      return MACH_MSG_TYPE_PORT_SEND;
    case MACH_MSG_TYPE_MOVE_SEND_ONCE:
    case MACH_MSG_TYPE_MAKE_SEND_ONCE:
      return MACH_MSG_TYPE_PORT_SEND_ONCE;
    default:
      return 0;
  }
}

mach_msg_return_t doSend(mach_msg_header_t* msg, mach_msg_size_t size, std::int64_t deadline) {
  // Sizes must hold a header and be a multiple of 4; 26 bytes, for example, is rejected.
  if (size < sizeof(mach_msg_header_t) || size % 4 != 0) return MACH_SEND_MSG_TOO_SMALL;
  if (size > kMiniMachMessageMax) return MACH_SEND_TOO_LARGE;
  Port* dest = lookup(msg->msgh_remote_port);
  // A dead port or a port set cannot be a destination.
  if (dest == nullptr || dest->kind.load(std::memory_order_acquire) != kReceive) return MACH_SEND_INVALID_DEST;
  const mach_msg_bits_t remote = MACH_MSGH_BITS_REMOTE(msg->msgh_bits);
  const mach_msg_bits_t local = MACH_MSGH_BITS_LOCAL(msg->msgh_bits);
  // Null when the local port is MACH_PORT_NULL or not live; the receiver then sees no reply port
  // and no reply bits.
  Port* reply = lookup(msg->msgh_local_port);
  // The header as the receiver sees it: the reply port becomes the remote port.
  alignas(8) std::uint8_t staged[sizeof(mach_msg_header_t)];
  mach_msg_header_t received = *msg;
  // Sides swap: a local MAKE_SEND_ONCE becomes remote PORT_SEND_ONCE for the receiver, and a
  // remote COPY_SEND becomes local PORT_SEND; the complex bit carries over as is.
  received.msgh_bits = (msg->msgh_bits & MACH_MSGH_BITS_COMPLEX) |
                       MACH_MSGH_BITS(reply != nullptr ? carried(local) : 0, carried(remote));
  received.msgh_size = size;
  received.msgh_remote_port = reply != nullptr ? msg->msgh_local_port : MACH_PORT_NULL;
  received.msgh_local_port = msg->msgh_remote_port;
  std::memcpy(staged, &received, sizeof(received));
  // Copy the header in place for the enqueue, then put the caller's header back.
  const mach_msg_header_t original = *msg;
  // enqueue copies size bytes from one buffer, so the rewritten header must sit in front of the
  // caller's body; the caller's header is restored after, whatever the result.
  std::memcpy(msg, staged, sizeof(staged));
  const mach_msg_return_t result = enqueue(dest, msg, size, deadline);
  *msg = original;
  if (result != MACH_MSG_SUCCESS) return result;
  // Rights for the reply port are created only once the message is queued.
  if (reply != nullptr) {
    if (local == MACH_MSG_TYPE_MAKE_SEND_ONCE) reply->sendOnceRefs.fetch_add(1, std::memory_order_acq_rel);
    if (local == MACH_MSG_TYPE_MAKE_SEND) reply->sendRefs.fetch_add(1, std::memory_order_acq_rel);
  }
  // Move dispositions use up the sender's reference on the destination; copy and make leave it.
  if (remote == MACH_MSG_TYPE_MOVE_SEND) dropSend(dest);
  if (remote == MACH_MSG_TYPE_MOVE_SEND_ONCE) dropSendOnce(dest);
  return MACH_MSG_SUCCESS;
}

mach_msg_return_t doReceive(mach_msg_header_t* msg, mach_msg_size_t capacity, mach_port_name_t name, bool large,
                            std::int64_t deadline) {
  Port* port = lookup(name);
  if (port == nullptr) return MACH_RCV_INVALID_NAME;
  const std::uint32_t kind = port->kind.load(std::memory_order_acquire);
  // Port sets are received on; other kinds are not.
  if (kind != kReceive && kind != kPortSet) return MACH_RCV_INVALID_NAME;
  for (;;) {
    // Taken before the scan for the same reason as departures in enqueue: an arrival during the
    // scan makes the later wait return at once.
    const std::uint32_t seen = port->arrivals.load(std::memory_order_acquire);
    // Rechecked each time round, since the name may have been destroyed, or freed and reused,
    // while this call waited.
    if (lookup(name) != port || port->kind.load(std::memory_order_acquire) == kDead) return MACH_RCV_PORT_DIED;
    mach_msg_size_t needed = 0;
    mach_msg_size_t got = 0;
    int taken = 0;
    if (kind == kReceive) {
      taken = dequeue(port, msg, capacity, large, &needed, &got);
    } else {
      // Members are tried in pool order and the first with a message wins, so the message taken is
      // the oldest of that member, not of the whole set.
      for (Port& member : gPool) {
        if (member.memberOf.load(std::memory_order_acquire) != indexOf(port) + 1) continue;
        if (member.kind.load(std::memory_order_acquire) != kReceive) continue;
        taken = dequeue(&member, msg, capacity, large, &needed, &got);
        if (taken != 0) break;
      }
    }
    if (taken < 0) {
      // The header size is written only when the buffer is large enough to hold a header.
      if (capacity >= sizeof(mach_msg_header_t)) msg->msgh_size = needed;
      return MACH_RCV_TOO_LARGE;
    }
    if (taken > 0) {
      if (capacity >= sizeof(mach_msg_header_t)) msg->msgh_size = got;
      return MACH_MSG_SUCCESS;
    }
    if (!waitUntil(&port->arrivals, seen, deadline)) return MACH_RCV_TIMED_OUT;
  }
}

// --- Exception port tables ---------------------------------------------------------------------

struct ExceptionEntry {
  // The handler port for one exception type; each non-null port here holds one send reference,
  // taken in swapTable.
  std::atomic<mach_port_t> port{0};
  std::atomic<exception_behavior_t> behavior{0};
  std::atomic<thread_state_flavor_t> flavor{0};
};

using ExceptionTable = std::array<ExceptionEntry, EXC_TYPES_COUNT>;

struct ThreadExceptionTable {
  // Thread id owning this table, 0 for a free slot.
  std::atomic<std::uint32_t> tid{0};
  ExceptionTable entries;
};

// At most 64 threads can have their own table; further creation fails with KERN_RESOURCE_SHORTAGE.
constexpr std::size_t kThreadTableCount = 64;
ExceptionTable gTaskTable;
std::array<ThreadExceptionTable, kThreadTableCount> gThreadTables;

// The first pass finds an existing table; only with create does a second pass claim a free slot by
// CAS on tid.
ExceptionTable* threadTable(thread_t thread, bool create) {
  for (ThreadExceptionTable& table : gThreadTables) {
    if (table.tid.load(std::memory_order_acquire) == thread) return &table.entries;
  }
  if (!create) return nullptr;
  for (ThreadExceptionTable& table : gThreadTables) {
    std::uint32_t expected = 0;
    if (table.tid.compare_exchange_strong(expected, thread, std::memory_order_acq_rel)) return &table.entries;
  }
  return nullptr;
}

// Names that are not live, MACH_PORT_NULL and the dead name among them, are ignored.
void addSendRef(mach_port_t name) {
  if (Port* port = lookup(name)) port->sendRefs.fetch_add(1, std::memory_order_acq_rel);
}

void dropSendRef(mach_port_t name) {
  if (Port* port = lookup(name)) dropSend(port);
}

kern_return_t readTable(const ExceptionTable& table, exception_mask_t mask, exception_mask_t* masks,
                        mach_msg_type_number_t* count, mach_port_t* ports, exception_behavior_t* behaviors,
                        thread_state_flavor_t* flavors) {
  // Registrations with the same port, behavior and flavor are one entry with their masks joined;
  // each entry hands a send-right reference of its port to the caller.
  if (count == nullptr) return KERN_INVALID_ARGUMENT;
  const mach_msg_type_number_t capacity = *count;
  mach_msg_type_number_t used = 0;
  // Type 0 is skipped; the bit for type t is 1 << t, so type 1 is 0x2.
  for (std::size_t type = 1; type < EXC_TYPES_COUNT; ++type) {
    const exception_mask_t bit = 1u << type;
    if ((mask & bit) == 0) continue;
    const mach_port_t port = table[type].port.load(std::memory_order_acquire);
    const exception_behavior_t behavior = table[type].behavior.load(std::memory_order_acquire);
    const thread_state_flavor_t flavor = table[type].flavor.load(std::memory_order_acquire);
    mach_msg_type_number_t j = 0;
    while (j < used && !(ports[j] == port && behaviors[j] == behavior && flavors[j] == flavor)) ++j;
    // Types 1 and 2 on the same port, behavior and flavor give a single entry with mask 0x6.
    if (j < used) {
      masks[j] |= bit;
      continue;
    }
    // With the caller's arrays full, the remaining types are left out and count reports how many
    // were filled.
    if (used == capacity) break;
    masks[used] = bit;
    ports[used] = port;
    behaviors[used] = behavior;
    flavors[used] = flavor;
    addSendRef(port);
    ++used;
  }
  *count = used;
  return KERN_SUCCESS;
}

kern_return_t swapTable(ExceptionTable& table, exception_mask_t mask, mach_port_t newPort,
                        exception_behavior_t behavior, thread_state_flavor_t flavor, exception_mask_t* masks,
                        mach_msg_type_number_t* count, mach_port_t* ports, exception_behavior_t* behaviors,
                        thread_state_flavor_t* flavors) {
  // Set-up side.
  if ((mask & ~EXC_MASK_ALL) != 0) return KERN_INVALID_ARGUMENT;
  // A new port must be live unless it is MACH_PORT_NULL or the dead name.
  if (newPort != MACH_PORT_NULL && newPort != MACH_PORT_DEAD && lookup(newPort) == nullptr)
    return KERN_INVALID_ARGUMENT;
  // The old registrations go to the caller first, each with a send reference of its own.
  const kern_return_t kr = readTable(table, mask, masks, count, ports, behaviors, flavors);
  if (kr != KERN_SUCCESS) return kr;
  for (std::size_t type = 1; type < EXC_TYPES_COUNT; ++type) {
    if ((mask & (1u << type)) == 0) continue;
    // One reference per type the port is registered for, matching the one dropped for the old port
    // after the exchange.
    addSendRef(newPort);
    table[type].behavior.store(behavior, std::memory_order_relaxed);
    table[type].flavor.store(flavor, std::memory_order_relaxed);
    dropSendRef(table[type].port.exchange(newPort, std::memory_order_acq_rel));
  }
  constexpr exception_mask_t kFaults = EXC_MASK_BAD_ACCESS | EXC_MASK_BAD_INSTRUCTION | EXC_MASK_ARITHMETIC |
                                       EXC_MASK_BREAKPOINT;
  // The signal hook is installed once a fault type is registered with a non-null port.
  if (newPort != MACH_PORT_NULL && (mask & kFaults) != 0) mini_mach_install_fault_hook();
  return KERN_SUCCESS;
}

// --- Raising -----------------------------------------------------------------------------------

struct PortDescriptor {
  mach_port_t name;
  std::uint32_t pad1;
  std::uint16_t pad2;
  std::uint8_t disposition;
  std::uint8_t type;
};
// Fixes the layout at 12 bytes: name, padding, disposition, type.
static_assert(sizeof(PortDescriptor) == 12);

struct Writer {
  std::uint8_t* base;
  std::size_t at;
  template <typename T>
  void put(const T& value) {
    // memcpy lets values land at offsets that are not aligned for their type.
    std::memcpy(base + at, &value, sizeof(T));
    at += sizeof(T);
  }
};

kern_return_t raiseCommon(mach_port_t port, exception_behavior_t behavior, thread_state_flavor_t* flavor,
                          thread_t thread, task_t task, exception_type_t exception,
                          const mach_exception_data_type_t* codes, mach_msg_type_number_t codeCount,
                          const natural_t* oldState, mach_msg_type_number_t oldStateCount, natural_t* newState,
                          mach_msg_type_number_t* newStateCount) {
  // MACH_EXCEPTION_CODES selects 64-bit codes in the message and the mach_exception message ids.
  const bool wide = (behavior & MACH_EXCEPTION_CODES) != 0;
  const exception_behavior_t plain = behavior & ~MACH_EXCEPTION_CODES;
  if (plain < EXCEPTION_DEFAULT || plain > EXCEPTION_STATE_IDENTITY) return KERN_INVALID_ARGUMENT;
  // Codes and state beyond these sizes would not fit the fixed buffer below.
  if (codeCount > 2 || oldStateCount > kThreadStateMaxWords) return KERN_INVALID_ARGUMENT;
  alignas(8) std::uint8_t buffer[sizeof(mach_msg_header_t) + 64 + 4 * kThreadStateMaxWords];
  Writer out{buffer, sizeof(mach_msg_header_t)};
  // DEFAULT and STATE_IDENTITY carry the thread and task as port descriptors; STATE does not.
  const bool identity = plain != EXCEPTION_STATE;
  if (identity) {
    out.put(std::uint32_t{2});
    out.put(PortDescriptor{thread, 0, 0, static_cast<std::uint8_t>(MACH_MSG_TYPE_PORT_SEND), 0});
    out.put(PortDescriptor{task, 0, 0, static_cast<std::uint8_t>(MACH_MSG_TYPE_PORT_SEND), 0});
  }
  // Body after the header, e.g. identity with two wide codes: 4 + 12 + 12 + 8 for NDR + 4 + 4 + 16
  // = 60 bytes.
  out.put(NDR_record);
  out.put(static_cast<std::int32_t>(exception));
  out.put(static_cast<std::uint32_t>(codeCount));
  for (mach_msg_type_number_t i = 0; i < codeCount; ++i) {
    if (wide) {
      out.put(codes[i]);
    } else {
      out.put(static_cast<std::int32_t>(codes[i]));
    }
  }
  // State behaviors append flavor, word count and the state words.
  if (plain != EXCEPTION_DEFAULT) {
    out.put(static_cast<std::int32_t>(*flavor));
    out.put(static_cast<std::uint32_t>(oldStateCount));
    std::memcpy(buffer + out.at, oldState, 4 * oldStateCount);
    out.at += 4 * oldStateCount;
  }
  mach_port_name_t replyPort = 0;
  // A fresh receive port per raise, so the reply cannot be confused with another raise's.
  kern_return_t kr = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort);
  if (kr != KERN_SUCCESS) return kr;
  auto* header = reinterpret_cast<mach_msg_header_t*>(buffer);
  // COPY_SEND keeps the caller's reference on the handler port; MAKE_SEND_ONCE hands the handler a
  // send-once right for its reply.
  header->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE) |
                      (identity ? MACH_MSGH_BITS_COMPLEX : 0);
  header->msgh_size = static_cast<mach_msg_size_t>(out.at);
  header->msgh_remote_port = port;
  header->msgh_local_port = replyPort;
  header->msgh_voucher_port = 0;
  // Behaviors DEFAULT, STATE and STATE_IDENTITY add 0, 1 and 2 to the base id.
  header->msgh_id = (wide ? kMachExceptionRaiseId : kExceptionRaiseId) + (plain - EXCEPTION_DEFAULT);
  const mach_msg_id_t requestId = header->msgh_id;
  kr = mach_msg(header, MACH_SEND_MSG, header->msgh_size, 0, 0, MACH_MSG_TIMEOUT_NONE, 0);
  if (kr == MACH_MSG_SUCCESS) {
    // The handler answers on the reply port; wait for exactly that answer.
    for (;;) {
      // The reply is received into the same buffer, overwriting the request.
      kr = mach_msg(header, MACH_RCV_MSG, 0, sizeof(buffer), replyPort, MACH_MSG_TIMEOUT_NONE, 0);
      if (kr != MACH_MSG_SUCCESS) break;
      // A reply carries the request id plus 100 and at least 36 bytes: a 24-byte header, 8 bytes
      // of NDR and the 4-byte return code; other messages on the port are skipped.
      if (header->msgh_id != requestId + 100 || header->msgh_size < 36) continue;
      std::int32_t result = 0;
      // The handler's return code at offset 32 becomes the result of the raise.
      std::memcpy(&result, buffer + 32, 4);
      kr = result;
      if (plain != EXCEPTION_DEFAULT && newState != nullptr && newStateCount != nullptr &&
          header->msgh_size >= 44) {
        std::uint32_t stateCount = 0;
        std::memcpy(flavor, buffer + 36, 4);
        std::memcpy(&stateCount, buffer + 40, 4);
        // A count that exceeds the caller's room or the received bytes is taken as 0, so no state
        // is copied.
        if (stateCount > *newStateCount || 44 + 4 * stateCount > header->msgh_size) stateCount = 0;
        std::memcpy(newState, buffer + 44, 4 * stateCount);
        *newStateCount = stateCount;
      }
      break;
    }
  }
  // Every right of the reply port goes, also the send-once right of an unanswered request.
  mach_port_destroy(mach_task_self(), replyPort);
  return kr;
}

// --- Fault hook --------------------------------------------------------------------------------

constexpr mach_msg_type_number_t kHostStateWords = 64;
// The signals the hook turns into exceptions, installed by mini_mach_install_fault_hook.
constexpr std::array<int, 5> kFaultSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
std::atomic<bool> gHookInstalled{false};

void exceptionFor(int signo, const siginfo_t* info, exception_type_t* type, mach_exception_data_type_t codes[2]) {
  const auto address = static_cast<mach_exception_data_type_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  switch (signo) {
    case SIGSEGV:
      *type = EXC_BAD_ACCESS;
      // SEGV_MAPERR, no mapping at the address, gives KERN_INVALID_ADDRESS; other SIGSEGV codes
      // give KERN_PROTECTION_FAILURE.
      codes[0] = info->si_code == SEGV_MAPERR ? KERN_INVALID_ADDRESS : KERN_PROTECTION_FAILURE;
      codes[1] = address;
      return;
    case SIGBUS:
      *type = EXC_BAD_ACCESS;
      codes[0] = KERN_PROTECTION_FAILURE;
      codes[1] = address;
      return;
    case SIGILL:
      *type = EXC_BAD_INSTRUCTION;
      codes[0] = 1;
      codes[1] = 0;
      return;
    case SIGFPE:
      *type = EXC_ARITHMETIC;
      codes[0] = 1;
      codes[1] = 0;
      return;
    // SIGTRAP, and any signal not listed above, becomes EXC_BREAKPOINT.
    default:
      *type = EXC_BREAKPOINT;
      codes[0] = 2;
      codes[1] = 0;
      return;
  }
}

kern_return_t deliver(const ExceptionEntry& entry, thread_t thread, exception_type_t type,
                      const mach_exception_data_type_t codes[2]) {
  const mach_port_t port = entry.port.load(std::memory_order_acquire);
  // No handler registered: KERN_FAILURE lets faultHook fall back to the task table.
  if (port == MACH_PORT_NULL || port == MACH_PORT_DEAD) return KERN_FAILURE;
  const exception_behavior_t behavior = entry.behavior.load(std::memory_order_acquire);
  thread_state_flavor_t flavor = entry.flavor.load(std::memory_order_acquire);
  // Room for the largest state this host answers with (thread_get_state, os.h).
  natural_t state[kHostStateWords];
  mach_msg_type_number_t stateCount = 0;
  // The thread state is fetched only for the state behaviors, which send it.
  if ((behavior & ~MACH_EXCEPTION_CODES) != EXCEPTION_DEFAULT) {
    stateCount = kHostStateWords;
    const kern_return_t kr = thread_get_state(thread, flavor, state, &stateCount);
    if (kr != KERN_SUCCESS) return kr;
  }
  // A state the handler hands back is not applied (the crash reporter never changes one).
  natural_t newState[kHostStateWords];
  mach_msg_type_number_t newCount = kHostStateWords;
  return raiseCommon(port, behavior, &flavor, thread, mach_task_self(), type, codes, 2, state, stateCount, newState,
                     &newCount);
}

void faultHook(int signo, siginfo_t* info, void* context) {
  // Runs on the faulting thread (on its alternate stack when it has one), as the kernel's
  // exception delivery: the thread stays blocked until a handler answers.
  const int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  crash_async_thread_state_t state;
  // The register state at the fault comes from the signal's ucontext.
  crash_async_thread_state_mcontext_init(&state, &uc->uc_mcontext);
  // Delivery runs between thread_park_self and thread_unpark_self with the state captured above.
  thread_park_self(&state);
  exception_type_t type = 0;
  mach_exception_data_type_t codes[2] = {0, 0};
  exceptionFor(signo, info, &type, codes);
  const auto thread = static_cast<thread_t>(::syscall(SYS_gettid));
  kern_return_t kr = KERN_FAILURE;
  // The thread's own table is tried first; the task table only when that gives no success.
  if (ExceptionTable* table = threadTable(thread, false)) kr = deliver((*table)[type], thread, type, codes);
  if (kr != KERN_SUCCESS) kr = deliver(gTaskTable[type], thread, type, codes);
  thread_unpark_self();
  if (kr == KERN_SUCCESS) {
    // A handler answered with success, so the handler returns and the thread goes on.
    errno = savedErrno;
    return;
  }
  // No handler took it: end by the original signal, as without exception ports.
  struct sigaction action {};
  // Back to the default action, then the same signal is sent to this thread; it stays blocked
  // while this handler runs and is delivered once it returns, ending the process as it would have
  // without the hook.
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signo, &action, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), thread, signo);
  errno = savedErrno;
}

}  // namespace

kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name) {
  // Only the calling task is served.
  if (task != mach_task_self() || name == nullptr) return KERN_INVALID_ARGUMENT;
  if (right != MACH_PORT_RIGHT_RECEIVE && right != MACH_PORT_RIGHT_PORT_SET) return KERN_INVALID_VALUE;
  if (injectedFailure()) return KERN_RESOURCE_SHORTAGE;
  for (Port& port : gPool) {
    std::uint32_t expected = kFree;
    // The CAS claims a free slot for this call alone; a slot on its way back to free stays
    // kClaiming and is skipped.
    if (!port.kind.compare_exchange_strong(expected, kClaiming, std::memory_order_acq_rel)) continue;
    const std::uint32_t generation = port.generation.fetch_add(1, std::memory_order_relaxed) + 1;
    // Name = first + (generation modulo 0x100000) * kMiniMachPortCount + index, so each new
    // generation of one slot gives a new name with the same remainder.
    const mach_port_name_t fresh =
        kFirstMiniMachPortName + (generation % 0x100000u) * kMiniMachPortCount + indexOf(&port);
    port.sendRefs.store(0, std::memory_order_relaxed);
    port.sendOnceRefs.store(0, std::memory_order_relaxed);
    port.memberOf.store(0, std::memory_order_relaxed);
    port.noSendersNotify.store(0, std::memory_order_relaxed);
    // Messages left queued since the slot's last destroy are dropped here.
    for (Cell& cell : port.cells) cell.seq.store(kCellFree, std::memory_order_relaxed);
    // If the name cannot be entered, the slot goes back to free and the call fails.
    if (!port_table_insert(fresh, &port)) {
      port.kind.store(kFree, std::memory_order_release);
      return KERN_NO_SPACE;
    }
    // The name is published before the kind, so lookup, which reads name then kind, never matches
    // a half-set slot.
    port.name.store(fresh, std::memory_order_release);
    port.kind.store(right == MACH_PORT_RIGHT_RECEIVE ? kReceive : kPortSet, std::memory_order_release);
    *name = fresh;
    return KERN_SUCCESS;
  }
  return KERN_NO_SPACE;
}

kern_return_t mach_port_destroy(task_t task, mach_port_name_t name) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  Port* port = lookup(name);
  if (port == nullptr) return KERN_INVALID_NAME;
  // Zeroed directly, not through dropSend, so no no-senders notification is sent.
  port->sendRefs.store(0, std::memory_order_release);
  port->sendOnceRefs.store(0, std::memory_order_release);
  // A name that is already dead is just freed; a live one is destroyed first.
  if (port->kind.load(std::memory_order_acquire) == kDead) {
    freeIfUnused(port);
  } else {
    destroyPort(port);
  }
  return KERN_SUCCESS;
}

kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly, mach_msg_bits_t poly_type) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (injectedFailure()) return KERN_RESOURCE_SHORTAGE;
  Port* port = lookup(name);
  if (port == nullptr) return KERN_INVALID_NAME;
  // Rights are made only from a receive right, and only under the receive right's own name.
  if (poly != name || port->kind.load(std::memory_order_acquire) != kReceive) return KERN_INVALID_RIGHT;
  if (poly_type == MACH_MSG_TYPE_MAKE_SEND) {
    port->sendRefs.fetch_add(1, std::memory_order_acq_rel);
  } else if (poly_type == MACH_MSG_TYPE_MAKE_SEND_ONCE) {
    port->sendOnceRefs.fetch_add(1, std::memory_order_acq_rel);
  } else {
    return KERN_INVALID_VALUE;
  }
  return KERN_SUCCESS;
}

kern_return_t mach_port_get_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t* refs) {
  if (task != mach_task_self() || refs == nullptr) return KERN_INVALID_ARGUMENT;
  Port* port = lookup(name);
  if (port == nullptr) return KERN_INVALID_NAME;
  const std::uint32_t kind = port->kind.load(std::memory_order_acquire);
  switch (right) {
    case MACH_PORT_RIGHT_SEND:
      *refs = static_cast<mach_port_delta_t>(port->sendRefs.load(std::memory_order_acquire));
      return KERN_SUCCESS;
    case MACH_PORT_RIGHT_SEND_ONCE:
      *refs = static_cast<mach_port_delta_t>(port->sendOnceRefs.load(std::memory_order_acquire));
      return KERN_SUCCESS;
    case MACH_PORT_RIGHT_RECEIVE:
      *refs = kind == kReceive ? 1 : 0;
      return KERN_SUCCESS;
    case MACH_PORT_RIGHT_PORT_SET:
      *refs = kind == kPortSet ? 1 : 0;
      return KERN_SUCCESS;
    case MACH_PORT_RIGHT_DEAD_NAME:
      *refs = kind == kDead ? static_cast<mach_port_delta_t>(port->sendRefs.load() + port->sendOnceRefs.load()) : 0;
      return KERN_SUCCESS;
    default:
      return KERN_INVALID_VALUE;
  }
}

kern_return_t mach_port_move_member(task_t task, mach_port_name_t member, mach_port_name_t after) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (injectedFailure()) return KERN_RESOURCE_SHORTAGE;
  Port* port = lookup(member);
  if (port == nullptr || port->kind.load(std::memory_order_acquire) != kReceive) return KERN_INVALID_RIGHT;
  // MACH_PORT_NULL takes the port out of its set.
  if (after == MACH_PORT_NULL) {
    port->memberOf.store(0, std::memory_order_release);
    return KERN_SUCCESS;
  }
  Port* set = lookup(after);
  if (set == nullptr || set->kind.load(std::memory_order_acquire) != kPortSet) return KERN_INVALID_RIGHT;
  // Stored as index + 1 so that 0 can mean no set.
  port->memberOf.store(indexOf(set) + 1, std::memory_order_release);
  // Messages queued before the move are seen by a receiver already waiting on the set.
  set->arrivals.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&set->arrivals);
  return KERN_SUCCESS;
}

kern_return_t mach_port_request_notification(task_t task, mach_port_name_t name, mach_msg_id_t variant,
                                             mach_port_name_t, mach_port_t notify, mach_msg_bits_t notify_type,
                                             mach_port_t* previous) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (injectedFailure()) return KERN_RESOURCE_SHORTAGE;
  // Only no-senders notifications requested with MAKE_SEND_ONCE are supported.
  if (variant != MACH_NOTIFY_NO_SENDERS) return KERN_INVALID_VALUE;
  if (notify_type != MACH_MSG_TYPE_MAKE_SEND_ONCE) return KERN_INVALID_VALUE;
  Port* port = lookup(name);
  if (port == nullptr || port->kind.load(std::memory_order_acquire) != kReceive) return KERN_INVALID_RIGHT;
  Port* target = lookup(notify);
  // MACH_PORT_NULL clears the request; otherwise the notify port must be a live receive port.
  if (notify != MACH_PORT_NULL && (target == nullptr || target->kind.load() != kReceive)) return KERN_INVALID_RIGHT;
  const mach_port_name_t old = port->noSendersNotify.exchange(notify, std::memory_order_acq_rel);
  // The port that was registered before, 0 if none, goes back to the caller when asked for.
  if (previous != nullptr) *previous = old;
  return KERN_SUCCESS;
}

bool mini_mach_is_port(mach_port_name_t name) { return lookup(name) != nullptr; }

// Counts every slot not free, so dead names and slots being claimed count as live.
std::size_t mini_mach_live_ports() {
  std::size_t live = 0;
  for (const Port& port : gPool) {
    if (port.kind.load(std::memory_order_acquire) != kFree) ++live;
  }
  return live;
}

// Send then receive in one call; each side gets its own deadline in milliseconds from now, and a
// failed send skips the receive.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t) {
  if (msg == nullptr) return MACH_SEND_INVALID_DATA;
  if ((option & MACH_SEND_MSG) != 0) {
    const std::int64_t deadline = (option & MACH_SEND_TIMEOUT) != 0 ? monotonicMs() + timeout : -1;
    const mach_msg_return_t kr = doSend(msg, send_size, deadline);
    if (kr != MACH_MSG_SUCCESS) return kr;
  }
  if ((option & MACH_RCV_MSG) != 0) {
    const std::int64_t deadline = (option & MACH_RCV_TIMEOUT) != 0 ? monotonicMs() + timeout : -1;
    return doReceive(msg, rcv_size, rcv_name, (option & MACH_RCV_LARGE) != 0, deadline);
  }
  return MACH_MSG_SUCCESS;
}

kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_t* masks,
                                       mach_msg_type_number_t* count, mach_port_t* ports,
                                       exception_behavior_t* behaviors, thread_state_flavor_t* flavors) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  return readTable(gTaskTable, mask, masks, count, ports, behaviors, flavors);
}

kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t new_port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, mach_msg_type_number_t* count, mach_port_t* ports,
                                        exception_behavior_t* behaviors, thread_state_flavor_t* flavors) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  return swapTable(gTaskTable, mask, new_port, behavior, flavor, masks, count, ports, behaviors, flavors);
}

kern_return_t thread_get_exception_ports(thread_t thread, exception_mask_t mask, exception_mask_t* masks,
                                         mach_msg_type_number_t* count, mach_port_t* ports,
                                         exception_behavior_t* behaviors, thread_state_flavor_t* flavors) {
  if (thread == MACH_PORT_NULL) return KERN_INVALID_ARGUMENT;
  ExceptionTable* table = threadTable(thread, false);
  if (table == nullptr) {
    // A thread without a table reads as all null ports: every requested type merges into one entry
    // with port 0, e.g. mask 0xE for types 1 to 3.
    static ExceptionTable empty;
    return readTable(empty, mask, masks, count, ports, behaviors, flavors);
  }
  return readTable(*table, mask, masks, count, ports, behaviors, flavors);
}

kern_return_t thread_swap_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t new_port,
                                          exception_behavior_t behavior, thread_state_flavor_t flavor,
                                          exception_mask_t* masks, mach_msg_type_number_t* count,
                                          mach_port_t* ports, exception_behavior_t* behaviors,
                                          thread_state_flavor_t* flavors) {
  if (thread == MACH_PORT_NULL) return KERN_INVALID_ARGUMENT;
  // Setting ports creates the thread's table on first use.
  ExceptionTable* table = threadTable(thread, true);
  if (table == nullptr) return KERN_RESOURCE_SHORTAGE;
  return swapTable(*table, mask, new_port, behavior, flavor, masks, count, ports, behaviors, flavors);
}

kern_return_t exception_raise(mach_port_t port, thread_t thread, task_t task, exception_type_t exception,
                              const exception_data_type_t* codes, mach_msg_type_number_t code_count) {
  mach_exception_data_type_t wide[2] = {0, 0};
  // Codes are widened to 64 bits; at most two are copied, and more than two fails in raiseCommon.
  for (mach_msg_type_number_t i = 0; i < code_count && i < 2; ++i) wide[i] = codes[i];
  thread_state_flavor_t flavor = 0;
  return raiseCommon(port, EXCEPTION_DEFAULT, &flavor, thread, task, exception, wide, code_count, nullptr, 0, nullptr,
                     nullptr);
}

kern_return_t exception_raise_state(mach_port_t port, exception_type_t exception, const exception_data_type_t* codes,
                                    mach_msg_type_number_t code_count, thread_state_flavor_t* flavor,
                                    const natural_t* old_state, mach_msg_type_number_t old_state_count,
                                    natural_t* new_state, mach_msg_type_number_t* new_state_count) {
  mach_exception_data_type_t wide[2] = {0, 0};
  for (mach_msg_type_number_t i = 0; i < code_count && i < 2; ++i) wide[i] = codes[i];
  // The STATE behavior sends no thread or task, so both are passed as 0.
  return raiseCommon(port, EXCEPTION_STATE, flavor, 0, 0, exception, wide, code_count, old_state, old_state_count,
                     new_state, new_state_count);
}

kern_return_t exception_raise_state_identity(mach_port_t port, thread_t thread, task_t task,
                                             exception_type_t exception, const exception_data_type_t* codes,
                                             mach_msg_type_number_t code_count, thread_state_flavor_t* flavor,
                                             const natural_t* old_state, mach_msg_type_number_t old_state_count,
                                             natural_t* new_state, mach_msg_type_number_t* new_state_count) {
  mach_exception_data_type_t wide[2] = {0, 0};
  for (mach_msg_type_number_t i = 0; i < code_count && i < 2; ++i) wide[i] = codes[i];
  return raiseCommon(port, EXCEPTION_STATE_IDENTITY, flavor, thread, task, exception, wide, code_count, old_state,
                     old_state_count, new_state, new_state_count);
}

kern_return_t mach_exception_raise_any(mach_port_t port, exception_behavior_t behavior, thread_state_flavor_t flavor,
                                       thread_t thread, task_t task, exception_type_t exception,
                                       const mach_exception_data_type_t* codes, mach_msg_type_number_t code_count) {
  natural_t state[kHostStateWords];
  mach_msg_type_number_t count = 0;
  // As in deliver, state is fetched only for the state behaviors.
  if ((behavior & ~MACH_EXCEPTION_CODES) != EXCEPTION_DEFAULT) {
    count = kHostStateWords;
    const kern_return_t kr = thread_get_state(thread, flavor, state, &count);
    if (kr != KERN_SUCCESS) return kr;
  }
  natural_t newState[kHostStateWords];
  mach_msg_type_number_t newCount = kHostStateWords;
  // MACH_EXCEPTION_CODES is always added, so codes go out 64 bits wide.
  return raiseCommon(port, behavior | MACH_EXCEPTION_CODES, &flavor, thread, task, exception, codes, code_count,
                     state, count, newState, &newCount);
}

bool mini_mach_install_fault_hook() {
  // Set-up side; the first caller installs, later callers see the result.
  static std::atomic<int> state{0};  // 0 not yet, 1 installing, 2 installed, 3 failed
  int expected = 0;
  // Only the caller that moves the state from 0 to 1 installs; others wait on the loop below.
  if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    bool ok = thread_handshake_install();
    for (int signo : kFaultSignals) {
      struct sigaction action {};
      action.sa_sigaction = faultHook;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      // After the first failure, including a failed handshake install, the remaining signals are
      // not installed.
      ok = ok && ::sigaction(signo, &action, nullptr) == 0;
    }
    gHookInstalled.store(ok, std::memory_order_release);
    state.store(ok ? 2 : 3, std::memory_order_release);
  }
  while (state.load(std::memory_order_acquire) == 1) ::sched_yield();
  // True only when the handshake and every signal were installed.
  return state.load(std::memory_order_acquire) == 2;
}

bool mini_mach_fault_hook_installed() { return gHookInstalled.load(std::memory_order_acquire); }

// The nth following call among allocate, insert_right, move_member and request_notification fails
// with KERN_RESOURCE_SHORTAGE; 0 disables.
void mini_mach_fail_call_for_testing(int nth) { gFailCountdown.store(nth, std::memory_order_relaxed); }

}  // namespace crash::os
