#include "platform/clipboard/X11Pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <vector>

#include "platform/threads/ThreadName.h"
#include "platform/clipboard/X11SelectionText.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// A read is given up when the owner sends nothing for this long (also between INCR chunks).
constexpr std::chrono::seconds kTransferIdleLimit{5};

// One INCR transfer to another application's window.
struct OutgoingTransfer {
  Window requestor = 0;
  Atom property = 0;
  Atom type = 0;
  std::string data;
  std::size_t offset = 0;
  Clock::time_point lastActivity;
};

// One write, between its waiter and the clipboard thread: whoever moves it out of `pending`
// first decides whether the selection is taken.
struct WriteTurn {
  enum State { pending, taking, abandoned };
  std::atomic<int> state{pending};
  bool take() {
    int expected = pending;
    return state.compare_exchange_strong(expected, taking);
  }
  bool abandon() {
    int expected = pending;
    return state.compare_exchange_strong(expected, abandoned);
  }
};

// The one read in flight.
struct IncomingRead {
  std::promise<PasteboardText> done;
  std::size_t limitBytes = 0;
  Atom target = 0;
  bool incremental = false;
  bool chunksInBytes = true;  // every INCR chunk so far came in 8-bit units
  std::string data;
  Clock::time_point lastActivity;
};

}  // namespace

struct X11Pasteboard::Connection {
  std::unique_ptr<x11::X11Connection> x11;
  Display* display = nullptr;
  Window window = 0;
  int wakeFd = -1;
  int xfixesEventBase = 0;
  std::size_t chunkBytes = 0;
  std::chrono::milliseconds readTimeout{500};
  Atom clipboard = 0, targets = 0, timestamp = 0, utf8 = 0, text = 0, incr = 0, property = 0, stampProperty = 0;
  std::atomic<std::uint64_t> changeCount{0};

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  bool stopping = false;                   // guarded by mutex
  bool ended = false;                      // guarded by mutex: the thread ran out

  // Thread-confined from here on.
  std::optional<std::string> owned;  // the text while this window owns the selection
  Time ownedSince = CurrentTime;
  std::vector<OutgoingTransfer> transfers;
  std::optional<IncomingRead> read;

  ~Connection() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  bool lost() const { return x11->isLost(); }

  // False when the thread has ended (the server went away): the job is dropped.
  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      jobs.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof(one));
    return true;
  }

  void run();
  void runJobs();
  void handle(XEvent& event);
  void serve(const XSelectionRequestEvent& request);
  void continueTransfer(const XPropertyEvent& event);
  void receive(const XSelectionEvent& event);
  void receiveChunk();
  void finishRead(PasteboardText text);
  // Ends the read with the text of `value`, or asks again for STRING when UTF8_STRING was not.
  void finish(const SelectionProperty& value);
  void expire();
  Time serverTime();
  runtime::Result<void, PasteboardError> take(std::string text, WriteTurn& turn);
  void startRead(std::promise<PasteboardText> done, std::size_t limitBytes);
};

void X11Pasteboard::Connection::run() {
  const int xfd = ConnectionNumber(display);
  for (;;) {
    runJobs();
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
    }
    // A lost server answers nothing more: the loop ends and every waiter hears a failure.
    while (!lost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (lost()) break;
      handle(event);
    }
    if (lost()) break;
    expire();
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const bool waiting = read.has_value() || !transfers.empty();
    if (::poll(fds, 2, waiting ? 250 : -1) < 0 && errno != EINTR) break;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      // The server is gone. A round trip meets the I/O error, which reports the loss to the
      // whole host (this connection is often the first to see it); then the thread ends.
      XSync(display, False);
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wakeFd, &count, sizeof(count));
    }
  }
  if (read) finishRead(PasteboardText::nothing());
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex);
    ended = true;
    dropped.swap(jobs);
  }
  // Dropping the jobs breaks their promises, which their waiters read as a failure.
}

void X11Pasteboard::Connection::runJobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex);
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}

void X11Pasteboard::Connection::handle(XEvent& event) {
  if (event.type == xfixesEventBase + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notify.selection == clipboard) changeCount.fetch_add(1);
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      serve(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == clipboard) {
        owned.reset();
        transfers.clear();
      }
      break;
    case SelectionNotify:
      if (event.xselection.requestor == window) receive(event.xselection);
      break;
    case PropertyNotify:
      if (event.xproperty.window == window) {
        if (read && read->incremental && event.xproperty.atom == property && event.xproperty.state == PropertyNewValue) {
          receiveChunk();
        }
      } else if (event.xproperty.state == PropertyDelete) {
        continueTransfer(event.xproperty);
      }
      break;
    default:
      break;
  }
}

Time X11Pasteboard::Connection::serverTime() {
  // A zero-length append to a property of our own window: its notification carries the time.
  XChangeProperty(display, window, stampProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  const auto isStamp = [](Display*, XEvent* e, XPointer arg) -> Bool {
    const auto* self = reinterpret_cast<const Connection*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == self->window && e->xproperty.atom == self->stampProperty;
  };
  event.xproperty.time = CurrentTime;
  XIfEvent(display, &event, isStamp, reinterpret_cast<XPointer>(this));
  return lost() ? CurrentTime : event.xproperty.time;
}

runtime::Result<void, PasteboardError> X11Pasteboard::Connection::take(std::string newText, WriteTurn& turn) {
  // The server's time may come long after the waiter gave up (a stopped server answers once it
  // goes on): a write given up is never carried out later.
  const Time time = serverTime();
  if (lost()) return runtime::fail(PasteboardError::unavailable);
  if (!turn.take()) return runtime::fail(PasteboardError::unavailable);
  std::optional<std::string> previous = std::move(owned);
  owned = std::move(newText);
  XSetSelectionOwner(display, clipboard, window, time);
  if (lost()) {
    owned.reset();
    return runtime::fail(PasteboardError::unavailable);
  }
  if (XGetSelectionOwner(display, clipboard) != window) {
    owned = std::move(previous);
    if (XGetSelectionOwner(display, clipboard) != window) owned.reset();
    return runtime::fail(PasteboardError::refused);
  }
  ownedSince = time;
  // Transfers of the old text go on: their requestors asked before the change.
  return {};
}

void X11Pasteboard::Connection::serve(const XSelectionRequestEvent& request) {
  // The requestor's window may be gone before the answer reaches it: a BadWindow is its own end.
  x11::X11ErrorTrap trap(display);
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Obsolete clients name no property: the target is used instead.
  const Atom into = request.property != None ? request.property : request.target;
  reply.property = None;
  const bool current = request.selection == clipboard && owned &&
                       (request.time == CurrentTime || ownedSince == CurrentTime || request.time >= ownedSince);
  if (current && request.target == targets) {
    const Atom offered[] = {targets, timestamp, utf8, text, XA_STRING};
    XChangeProperty(display, request.requestor, into, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 5);
    reply.property = into;
  } else if (current && request.target == timestamp) {
    const long stamp = static_cast<long>(ownedSince);
    XChangeProperty(display, request.requestor, into, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    reply.property = into;
  } else if (current && (request.target == utf8 || request.target == text || request.target == XA_STRING)) {
    // STRING is Latin-1: older clients (and `xclip -t STRING`) ask for it.
    const Atom type = request.target == XA_STRING ? XA_STRING : utf8;
    const std::string data = type == XA_STRING ? latin1FromUTF8(*owned) : *owned;
    if (data.size() <= chunkBytes) {
      XChangeProperty(display, request.requestor, into, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    } else {
      // The requestor deletes the INCR property to ask for each chunk.
      XSelectInput(display, request.requestor, PropertyChangeMask);
      const long size = static_cast<long>(data.size());
      XChangeProperty(display, request.requestor, into, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      transfers.push_back(OutgoingTransfer{request.requestor, into, type, data, 0, Clock::now()});
    }
    reply.property = into;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

void X11Pasteboard::Connection::continueTransfer(const XPropertyEvent& event) {
  const auto found = std::find_if(transfers.begin(), transfers.end(), [&](const OutgoingTransfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (found == transfers.end()) return;
  x11::X11ErrorTrap trap(display);
  const std::size_t length = std::min(chunkBytes, found->data.size() - found->offset);
  // The last, empty chunk ends the transfer.
  XChangeProperty(display, found->requestor, found->property, found->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(found->data.data() + found->offset), static_cast<int>(length));
  XFlush(display);
  if (length == 0) {
    XSelectInput(display, found->requestor, NoEventMask);
    transfers.erase(found);
    return;
  }
  found->offset += length;
  found->lastActivity = Clock::now();
}

void X11Pasteboard::Connection::startRead(std::promise<PasteboardText> done, std::size_t limitBytes) {
  const Window owner = XGetSelectionOwner(display, clipboard);
  if (owner == window && owned) {
    done.set_value(owned->size() > limitBytes ? PasteboardText::oversized() : PasteboardText::of(*owned));
    return;
  }
  if (owner == None) {
    done.set_value(PasteboardText::nothing());
    return;
  }
  read.emplace();
  read->done = std::move(done);
  read->limitBytes = limitBytes;
  read->target = utf8;
  read->lastActivity = Clock::now();
  XDeleteProperty(display, window, property);
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XFlush(display);
}

void X11Pasteboard::Connection::receive(const XSelectionEvent& event) {
  if (!read || read->incremental || event.selection != clipboard) return;
  if (event.property == None) {
    if (read->target == utf8) {
      // An owner without UTF-8: ask for Latin-1 text.
      read->target = XA_STRING;
      XConvertSelection(display, clipboard, XA_STRING, property, window, CurrentTime);
      XFlush(display);
      return;
    }
    finishRead(PasteboardText::nothing());
    return;
  }
  std::optional<SelectionProperty> value = readSelectionProperty(display, window, property, read->limitBytes);
  if (!value) {
    finishRead(PasteboardText::nothing());
    return;
  }
  if (value->type == incr) {
    // The owner announces at least this many bytes: more than the limit ends the read before
    // any of them crosses the server.
    if (value->format == 32 && value->bytes.size() >= sizeof(long)) {
      long announced = 0;
      std::memcpy(&announced, value->bytes.data(), sizeof(long));
      if (announced < 0 || static_cast<unsigned long>(announced) > read->limitBytes) {
        finishRead(PasteboardText::oversized());
        return;
      }
    }
    // Deleting the INCR property (done by the read) asks the owner for the first chunk.
    read->incremental = true;
    read->lastActivity = Clock::now();
    return;
  }
  finish(*value);
}

void X11Pasteboard::Connection::finish(const SelectionProperty& value) {
  if (value.tooLarge) {
    finishRead(PasteboardText::oversized());
    return;
  }
  std::optional<std::string> text = textFromSelection(value, utf8);
  if (!text && value.type == utf8 && value.format == 8 && read->target == utf8) {
    // UTF8_STRING that is not UTF-8 (an owner that sends its locale's bytes under that name):
    // ask again for STRING, as X clients do.
    read->target = XA_STRING;
    read->incremental = false;
    read->chunksInBytes = true;
    read->data.clear();
    read->lastActivity = Clock::now();
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, XA_STRING, property, window, CurrentTime);
    XFlush(display);
    return;
  }
  if (!text) {
    finishRead(PasteboardText::nothing());
  } else if (text->size() > read->limitBytes) {
    // Latin-1 grows in UTF-8.
    finishRead(PasteboardText::oversized());
  } else {
    finishRead(PasteboardText::of(std::move(*text)));
  }
}

void X11Pasteboard::Connection::receiveChunk() {
  const std::size_t room = read->limitBytes - read->data.size();
  std::optional<SelectionProperty> value = readSelectionProperty(display, window, property, room);
  if (!value) {
    finishRead(PasteboardText::nothing());
    return;
  }
  if (value->tooLarge) {
    finishRead(PasteboardText::oversized());
    return;
  }
  // Every chunk of text is in bytes; one that is not makes the whole of it no text.
  if (value->format != 8) read->chunksInBytes = false;
  if (value->bytes.empty()) {
    SelectionProperty whole{value->type, read->chunksInBytes ? 8 : 0, false, std::move(read->data)};
    finish(whole);
    return;
  }
  read->data += value->bytes;
  read->lastActivity = Clock::now();
}

void X11Pasteboard::Connection::finishRead(PasteboardText result) {
  if (!read) return;
  read->done.set_value(std::move(result));
  read.reset();
}

void X11Pasteboard::Connection::expire() {
  const auto now = Clock::now();
  if (read && now - read->lastActivity > kTransferIdleLimit) finishRead(PasteboardText::nothing());
  std::erase_if(transfers, [&](const OutgoingTransfer& t) { return now - t.lastActivity > kTransferIdleLimit; });
}

namespace {

runtime::Result<std::unique_ptr<X11Pasteboard::Connection>, PasteboardError> openConnection(
    const X11Pasteboard::Options& options) {
  auto opened = x11::X11Connection::open(options.displayName, "clipboard");
  if (!opened) return runtime::fail(PasteboardError::unavailable);
  auto connection = std::make_unique<X11Pasteboard::Connection>();
  connection->x11 = std::move(opened).value();
  connection->display = connection->x11->display();
  Display* display = connection->display;
  int errorBase = 0;
  if (!XFixesQueryExtension(display, &connection->xfixesEventBase, &errorBase)) {
    return runtime::fail(PasteboardError::unavailable);
  }
  connection->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (connection->wakeFd < 0) return runtime::fail(PasteboardError::unavailable);
  const long maximumRequest = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display));
  connection->chunkBytes =
      options.chunkBytes > 0 ? options.chunkBytes : static_cast<std::size_t>(std::min<long>(maximumRequest, 65536));
  connection->readTimeout = options.readTimeout;
  x11::X11ErrorTrap trap(display);
  connection->window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, connection->window, PropertyChangeMask);
  connection->clipboard = XInternAtom(display, "CLIPBOARD", False);
  connection->targets = XInternAtom(display, "TARGETS", False);
  connection->timestamp = XInternAtom(display, "TIMESTAMP", False);
  connection->utf8 = XInternAtom(display, "UTF8_STRING", False);
  connection->text = XInternAtom(display, "TEXT", False);
  connection->incr = XInternAtom(display, "INCR", False);
  connection->property = XInternAtom(display, "VESK_CLIPBOARD", False);
  connection->stampProperty = XInternAtom(display, "VESK_CLIPBOARD_TIME", False);
  XFixesSelectSelectionInput(display, connection->window, connection->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  if (trap.check() || connection->lost()) return runtime::fail(PasteboardError::unavailable);
  return connection;
}

}  // namespace

// One connection and the thread that serves it; the thread is stopped and joined with it.
struct X11Pasteboard::Link {
  explicit Link(std::unique_ptr<Connection> opened) : connection(std::move(opened)) {
    Connection* raw = connection.get();
    thread = std::thread([raw] {
      platform::threads::nameCurrentThread("vesk-clipboard");
      raw->run();
    });
  }
  ~Link() {
    {
      std::lock_guard lock(connection->mutex);
      connection->stopping = true;
    }
    connection->post([] {});
    thread.join();
  }
  // The thread has ended: its server went away.
  bool isLost() {
    std::lock_guard lock(connection->mutex);
    return connection->ended;
  }

  std::unique_ptr<Connection> connection;
  std::thread thread;
};

runtime::Result<std::unique_ptr<X11Pasteboard>, PasteboardError> X11Pasteboard::open(Options options) {
  auto connection = openConnection(options);
  if (!connection) return runtime::fail(connection.error());
  return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(std::move(options), std::move(connection).value()));
}

X11Pasteboard::X11Pasteboard(Options options, std::unique_ptr<Connection> connection)
    : options_(std::move(options)),
      reconnect_(std::make_shared<Link>(std::move(connection)), [this]() -> std::shared_ptr<Link> {
        auto opened = openConnection(options_);
        if (!opened) return nullptr;
        return std::make_shared<Link>(std::move(opened).value());
      }),
      counted_(reconnect_.current()) {}

X11Pasteboard::~X11Pasteboard() = default;

std::shared_ptr<X11Pasteboard::Link> X11Pasteboard::link() {
  std::lock_guard lock(linkMutex_);
  std::shared_ptr<Link> live = reconnect_.live();
  if (live && live != counted_) {
    // A new server has a new clipboard: that is a change, and the count never goes back.
    if (counted_) changeBase_ += counted_->connection->changeCount.load() + 1;
    counted_ = live;
  }
  return live;
}

std::uint64_t X11Pasteboard::changeCount() {
  (void)link();
  std::lock_guard lock(linkMutex_);
  return changeBase_ + (counted_ ? counted_->connection->changeCount.load() : 0);
}

PasteboardText X11Pasteboard::readText(std::size_t limitBytes) {
  std::lock_guard serial(readMutex_);
  // The owner's counted change, taken before it is asked: a change during the read leaves the
  // finding below tied to the older count, so the new content is read.
  const std::uint64_t count = changeCount();
  if (oversized_ && oversized_->changeCount == count && limitBytes <= oversized_->limitBytes) {
    // The same content was found too large already: asking its owner again would only have it
    // push the whole of it through the server once more.
    return PasteboardText::oversized();
  }
  const std::shared_ptr<Link> current = link();
  if (!current) return PasteboardText::nothing();
  std::promise<PasteboardText> promise;
  std::future<PasteboardText> result = promise.get_future();
  auto shared = std::make_shared<std::promise<PasteboardText>>(std::move(promise));
  Connection* connection = current->connection.get();
  if (!connection->post([connection, shared, limitBytes] { connection->startRead(std::move(*shared), limitBytes); })) {
    return PasteboardText::nothing();
  }
  if (result.wait_for(connection->readTimeout) != std::future_status::ready) {
    // The owner is slow: the read is ended on the thread before any later one starts.
    connection->post([connection] { connection->finishRead(PasteboardText::nothing()); });
    return PasteboardText::nothing();
  }
  PasteboardText text;
  try {
    text = result.get();
  } catch (const std::future_error&) {
    return PasteboardText::nothing();  // the thread ended before it answered
  }
  if (text.kind == PasteboardText::Kind::tooLarge) oversized_ = Oversized{count, limitBytes};
  return text;
}

runtime::Result<void, PasteboardError> X11Pasteboard::writeText(std::string text) {
  auto done = std::make_shared<std::promise<runtime::Result<void, PasteboardError>>>();
  std::future<runtime::Result<void, PasteboardError>> result = done->get_future();
  const std::shared_ptr<Link> current = link();
  if (!current) return runtime::fail(PasteboardError::unavailable);
  Connection* connection = current->connection.get();
  auto owned = std::make_shared<std::string>(std::move(text));
  auto turn = std::make_shared<WriteTurn>();
  if (!connection->post([connection, done, owned, turn] {
        if (turn->state.load() == WriteTurn::abandoned) {
          done->set_value(runtime::fail(PasteboardError::unavailable));
          return;
        }
        done->set_value(connection->take(std::move(*owned), *turn));
      })) {
    return runtime::fail(PasteboardError::unavailable);
  }
  if (result.wait_for(options_.writeTimeout) != std::future_status::ready && turn->abandon()) {
    return runtime::fail(PasteboardError::unavailable);
  }
  try {
    // Ready, or the selection is being taken right now: two requests to a server that answered
    // a moment ago.
    return result.get();
  } catch (const std::future_error&) {
    return runtime::fail(PasteboardError::unavailable);
  }
}

}  // namespace vesk::platform::clipboard
