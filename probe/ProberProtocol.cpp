/*
 * Turns the prober's requests and replies into flat byte messages and back, and moves them one
 * datagram at a time over the channel. A Writer puts down the kind as a uint32_t and then
 * fixed-size values by raw copy. A Reader takes them off in the same order and checks each read,
 * so every encodeX and its decodeX must list the same fields in the same order. Texts travel as a
 * uint16_t length and then their bytes: they are cut to a limit when written and refused above it
 * when read. Verdicts are spread over as many messages as they need, and each header says whether
 * it is the last.
 */
#include "probe/ProberProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace prober {

namespace {

// The calls a probe can name as failed. A pointer cannot cross between
// processes, so a verdict carries its place in this table.
constexpr const char* kFailedCalls[] = {nullptr, "socket", "sendto", "recvfrom", "poll"};
// Five entries, so the valid indexes on the wire are 0 to 4; getVerdict rejects any index at or
// above this count.
constexpr size_t kFailedCallCount = sizeof kFailedCalls / sizeof kFailedCalls[0];

// A linear search from index 1. A null call, or a name not in the table, maps to 0, which decodes
// back to a null pointer; "sendto", for example, gives 2.
uint8_t failedCallIndex(const char* call)
{
    for (size_t i = 1; call && i < kFailedCallCount; ++i) {
        if (std::strcmp(call, kFailedCalls[i]) == 0) {
            return static_cast<uint8_t>(i);
        }
    }
    return 0;
}

// Builds one message by appending each value's raw bytes in host order, with no padding between
// them. The Kind constructor writes the 4-byte kind first, because every message starts with it.
class Writer {
public:
    Writer() = default;
    explicit Writer(Kind kind) { put(static_cast<uint32_t>(kind)); }

    template <typename T>
    void put(T value)
    {
        const size_t at = m_bytes.size();
        // Grows the vector and then copies, rather than casting, so values need no alignment
        // inside the byte vector.
        m_bytes.resize(at + sizeof value);
        std::memcpy(m_bytes.data() + at, &value, sizeof value);
    }

    // A text longer than limit is cut, not refused. The length prefix is 16 bits, so limit must
    // stay below 65536 for the prefix to hold the size; kMaxLinesPerVerdict (4096) and kMaxReason
    // (2048) both do.
    void putText(const std::string& text, size_t limit)
    {
        const size_t size = std::min(text.size(), limit);
        put(static_cast<uint16_t>(size));
        m_bytes.insert(m_bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    }

    size_t size() const { return m_bytes.size(); }
    // Moves the bytes out, so each Writer yields its message once.
    std::vector<uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads a message front to back; every read checks what is left, so a short
// or lying message fails instead of reading past its end.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    template <typename T>
    bool get(T* value)
    {
        if (m_left < sizeof *value) {
            return false;
        }
        std::memcpy(value, m_data, sizeof *value);
        m_data += sizeof *value;
        m_left -= sizeof *value;
        return true;
    }

    bool getText(std::string* text, size_t limit)
    {
        uint16_t size = 0;
        // The length is checked against both the caller's limit and the bytes left. A prefix
        // larger than the message therefore fails before anything is copied.
        if (!get(&size) || size > limit || size > m_left) {
            return false;
        }
        text->assign(reinterpret_cast<const char*>(m_data), size);
        m_data += size;
        m_left -= size;
        return true;
    }

    bool getBool(bool* value)
    {
        uint8_t byte = 0;
        // Only 0 and 1 are accepted; any other byte makes the message malformed instead of reading
        // as true.
        if (!get(&byte) || byte > 1) {
            return false;
        }
        *value = byte == 1;
        return true;
    }

    size_t left() const { return m_left; }
    bool atEnd() const { return m_left == 0; }

private:
    const uint8_t* m_data;
    size_t m_left;
};

// Reads the leading uint32_t and compares it with the expected kind. On success the reader sits at
// the first field after the kind.
bool startsWith(Reader* reader, Kind kind)
{
    uint32_t value = 0;
    return reader->get(&value) && value == static_cast<uint32_t>(kind);
}

// Stores reason in why when the caller passed one, and returns false so that decoders can end with
// return fail(...).
bool fail(std::string* why, const char* reason)
{
    if (why) {
        *why = reason;
    }
    return false;
}

// Bytes in a Verdicts header: kind 4, final flag 1, count 4, waiting 8, undecided 8, rate 8 and
// identifiers 4, which makes 37. It must match what encodeVerdicts writes.
constexpr size_t kVerdictHeaderSize = 4 + 1 + 4 + 8 + 8 + 8 + 4;
// Bytes in one record apart from its text: key 8, result 4, one int32 for each attempt, errorFrom
// 4, socketError 4, six one-byte fields and the 2-byte text length. The sum holds only while those
// ProbeDetail fields keep those sizes.
constexpr size_t kVerdictRecordSize = 8 + 4 + 4 * kEchoAttempts + 4 + 4 + 6 + 2;

// Writes the fields in exactly the order getVerdict reads them. The failed call goes as its table
// index, and the lines are cut to kMaxLinesPerVerdict.
void putVerdict(Writer* writer, const RemoteVerdict& remote)
{
    const EchoVerdict& verdict = remote.verdict;
    const ProbeDetail& detail = verdict.detail;
    writer->put(verdict.key);
    writer->put(static_cast<int32_t>(verdict.result));
    for (int32_t rtt : detail.rttUs) {
        writer->put(rtt);
    }
    writer->put(detail.errorFrom);
    writer->put(static_cast<int32_t>(detail.socketError));
    writer->put(detail.replies);
    writer->put(static_cast<uint8_t>(detail.icmpError));
    writer->put(detail.errorType);
    writer->put(detail.errorCode);
    writer->put(detail.warmUp);
    writer->put(failedCallIndex(detail.failedCall));
    writer->putText(remote.lines, kMaxLinesPerVerdict);
}

// Reads every field first and then range-checks those with a closed set of values. Converted
// fields are stored only after the checks, and one bad record fails the whole Verdicts message.
bool getVerdict(Reader* reader, RemoteVerdict* remote)
{
    EchoVerdict& verdict = remote->verdict;
    ProbeDetail& detail = verdict.detail;
    int32_t result = 0;
    int32_t socketError = 0;
    uint8_t icmpError = 0;
    uint8_t call = 0;
    if (!reader->get(&verdict.key) || !reader->get(&result)) {
        return false;
    }
    for (int32_t& rtt : detail.rttUs) {
        if (!reader->get(&rtt)) {
            return false;
        }
    }
    if (!reader->get(&detail.errorFrom) || !reader->get(&socketError) || !reader->get(&detail.replies) ||
        !reader->get(&icmpError) || !reader->get(&detail.errorType) || !reader->get(&detail.errorCode) ||
        !reader->get(&detail.warmUp) || !reader->get(&call) || !reader->getText(&remote->lines, kMaxLinesPerVerdict)) {
        return false;
    }
    // result must lie from kPingTooSlow to kPingReachable and replies cannot exceed the attempts.
    // call must index kFailedCalls, so the pointer taken below always lies inside the table.
    if (result > kPingReachable || result < kPingTooSlow || detail.replies > kEchoAttempts || icmpError > 1 ||
        detail.warmUp > kWarmUpAnswered || call >= kFailedCallCount) {
        return false;
    }
    verdict.result = result;
    detail.socketError = socketError;
    detail.icmpError = icmpError == 1;
    // The pointer names the table's own string, which lives as long as the program, so the verdict
    // can outlive the message buffer.
    detail.failedCall = kFailedCalls[call];
    return true;
}

}  // namespace

namespace {

// A poll with a zero timeout: it is true only if the peer has already closed, so it never blocks
// receiveMessage.
bool peerHungUp(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP)) != 0;
}

}  // namespace

bool sendMessage(int fd, const std::vector<uint8_t>& message)
{
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. On this
        // record-based channel a non-negative result is taken as the whole message sent.
        if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) >= 0) {
            return true;
        }
        // Only an interrupted call is retried; any other failure leaves errno for the caller.
        if (errno != EINTR) {
            return false;
        }
    }
}

long receiveMessage(int fd, std::vector<uint8_t>* buffer, bool* truncated)
{
    buffer->resize(kMaxMessage);
    *truncated = false;
    for (;;) {
        // MSG_TRUNC makes recv return the record's full length even when it exceeds the buffer,
        // which is how an oversize record is noticed; the excess bytes are lost.
        const ssize_t size = ::recv(fd, buffer->data(), buffer->size(), MSG_TRUNC);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            buffer->clear();
            return -1;
        }
        // A record of no bytes reads as 0 just as the end of the channel
        // does; only the end comes with a hang-up.
        if (size == 0 && peerHungUp(fd)) {
            buffer->clear();
            errno = EPIPE;
            return -1;
        }
        *truncated = size > static_cast<ssize_t>(kMaxMessage);
        buffer->resize(std::min<size_t>(static_cast<size_t>(size), kMaxMessage));
        return static_cast<long>(size);
    }
}

// NaN and infinity are rejected first, because every comparison with NaN is false and NaN would
// pass both range tests. The window's upper bound is the default window.
std::string checkOpenRequest(const OpenRequest& request)
{
    if (!std::isfinite(request.rate) || request.rate < 1 || request.rate > kMaxEchoRate) {
        return "the rate is outside 1 to " + std::to_string(static_cast<int>(kMaxEchoRate)) + " requests a second";
    }
    if (request.window < 1 || request.window > kDefaultEchoWindow) {
        return "the window is outside 1 to " + std::to_string(kDefaultEchoWindow) + " addresses";
    }
    return {};
}

std::vector<uint8_t> encodeEmpty(Kind kind)
{
    // A message of just the 4-byte kind, as used by the requests that carry no fields.
    return Writer(kind).take();
}

std::vector<uint8_t> encodeOpen(const OpenRequest& request)
{
    Writer writer(Kind::Open);
    writer.put(request.rate);
    writer.put(request.window);
    // The bool goes as one byte so that getBool can reject anything other than 0 or 1.
    writer.put(static_cast<uint8_t>(request.warmUp));
    return writer.take();
}

std::vector<uint8_t> encodeAdd(const AddRequest* adds, size_t count)
{
    Writer writer(Kind::Add);
    // decodeAdd refuses a count of 0 or one above kMaxAddsPerMessage, and it wants exactly 12
    // bytes per pair after the count.
    writer.put(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        writer.put(adds[i].key);
        writer.put(adds[i].address);
    }
    return writer.take();
}

std::vector<uint8_t> encodeRun(int64_t maxWaitNs)
{
    Writer writer(Kind::Run);
    writer.put(maxWaitNs);
    return writer.take();
}

std::vector<uint8_t> encodePing(const PingRequest& request)
{
    Writer writer(Kind::Ping);
    writer.put(request.key);
    writer.put(request.address);
    writer.put(static_cast<uint8_t>(request.warmUp));
    return writer.take();
}

std::vector<uint8_t> encodeStatus(const Status& status)
{
    Writer writer(Kind::Status);
    writer.put(static_cast<uint8_t>(status.ok));
    writer.put(status.rawError);
    writer.putText(status.reason, kMaxReason);
    return writer.take();
}

std::vector<uint8_t> encodeRefused(const std::string& reason)
{
    Writer writer(Kind::Refused);
    writer.putText(reason, kMaxReason);
    return writer.take();
}

std::vector<uint8_t> encodeLines(const std::string& lines)
{
    Writer writer(Kind::Lines);
    writer.putText(lines, kMaxLinesPerVerdict);
    return writer.take();
}

std::vector<std::vector<uint8_t>> encodeVerdicts(const Verdicts& verdicts)
{
    std::vector<std::vector<uint8_t>> messages;
    size_t next = 0;
    // A do-loop, so an empty decided list still yields one final message that carries the
    // counters.
    do {
        // Records go in until the next one might not fit; the count is
        // written in front of them afterwards.
        Writer records;
        uint32_t count = 0;
        // Room is kept for a full record plus the longest text it may hold. A message may end with
        // space to spare, but it never exceeds kMaxMessage.
        while (next < verdicts.decided.size() &&
               kVerdictHeaderSize + records.size() + kVerdictRecordSize + kMaxLinesPerVerdict <= kMaxMessage) {
            putVerdict(&records, verdicts.decided[next++]);
            ++count;
        }
        const std::vector<uint8_t> body = records.take();
        Writer header(Kind::Verdicts);
        // The flag is 1 only on the message that takes the last record, so earlier messages tell
        // the receiver that more follow.
        header.put(static_cast<uint8_t>(next == verdicts.decided.size()));
        header.put(count);
        header.put(verdicts.waiting);
        header.put(verdicts.undecided);
        header.put(verdicts.rate);
        header.put(verdicts.identifiers);
        std::vector<uint8_t> message = header.take();
        message.insert(message.end(), body.begin(), body.end());
        messages.push_back(std::move(message));
    } while (next < verdicts.decided.size());
    return messages;
}

// Reads the kind without checking it against the enumerators, so callers must handle values that
// name no Kind.
bool decodeKind(const uint8_t* data, size_t size, Kind* kind)
{
    Reader reader(data, size);
    uint32_t value = 0;
    if (!reader.get(&value)) {
        return false;
    }
    *kind = static_cast<Kind>(value);
    return true;
}

bool decodeOpen(const uint8_t* data, size_t size, OpenRequest* request, std::string* why)
{
    Reader reader(data, size);
    // atEnd makes trailing bytes an error, so both ends must agree on the exact layout.
    if (!startsWith(&reader, Kind::Open) || !reader.get(&request->rate) || !reader.get(&request->window) ||
        !reader.getBool(&request->warmUp) || !reader.atEnd()) {
        return fail(why, "a malformed Open");
    }
    const std::string outside = checkOpenRequest(*request);
    if (!outside.empty()) {
        // why receives a copy of the text before outside is destroyed.
        return fail(why, outside.c_str());
    }
    return true;
}

bool decodeAdd(const uint8_t* data, size_t size, std::vector<AddRequest>* adds, std::string* why)
{
    Reader reader(data, size);
    uint32_t count = 0;
    // The length test rejects a count that disagrees with the bytes present before any resize. A
    // large count therefore cannot allocate more than the message carries.
    if (!startsWith(&reader, Kind::Add) || !reader.get(&count) || count == 0 || count > kMaxAddsPerMessage ||
        reader.left() != count * (sizeof(uint64_t) + sizeof(uint32_t))) {
        return fail(why, "a malformed Add");
    }
    adds->resize(count);
    for (AddRequest& add : *adds) {
        // These reads cannot fail, because the length was checked above. A bad address fails the
        // whole Add and leaves adds partly filled.
        reader.get(&add.key);
        reader.get(&add.address);
        if (!isProbeableAddress(add.address)) {
            return fail(why, "an address that is not IPv4 unicast");
        }
    }
    return true;
}

bool decodeRun(const uint8_t* data, size_t size, int64_t* maxWaitNs, std::string* why)
{
    Reader reader(data, size);
    if (!startsWith(&reader, Kind::Run) || !reader.get(maxWaitNs) || !reader.atEnd()) {
        return fail(why, "a malformed Run");
    }
    if (*maxWaitNs < 0 || *maxWaitNs > kMaxRunWaitNs) {
        return fail(why, "a Run longer than 10 s");
    }
    return true;
}

bool decodePing(const uint8_t* data, size_t size, PingRequest* request, std::string* why)
{
    Reader reader(data, size);
    if (!startsWith(&reader, Kind::Ping) || !reader.get(&request->key) || !reader.get(&request->address) ||
        !reader.getBool(&request->warmUp) || !reader.atEnd()) {
        return fail(why, "a malformed Ping");
    }
    if (!isProbeableAddress(request->address)) {
        return fail(why, "an address that is not IPv4 unicast");
    }
    return true;
}

bool decodeEmpty(const uint8_t* data, size_t size, std::string* why)
{
    // Checks the length only: the kind was already read by decodeKind, so any 4-byte message
    // passes.
    if (size != sizeof(uint32_t)) {
        return fail(why, "a request with bytes after its kind");
    }
    (void)data;
    return true;
}

bool decodeStatus(const uint8_t* data, size_t size, Status* status)
{
    Reader reader(data, size);
    return startsWith(&reader, Kind::Status) && reader.getBool(&status->ok) && reader.get(&status->rawError) &&
           reader.getText(&status->reason, kMaxReason) && reader.atEnd();
}

bool decodeReason(const uint8_t* data, size_t size, std::string* reason)
{
    Reader reader(data, size);
    uint32_t kind = 0;
    // One decoder serves both Refused and Lines, so either kind is allowed the larger of the two
    // text limits.
    return reader.get(&kind) &&
           (kind == static_cast<uint32_t>(Kind::Refused) || kind == static_cast<uint32_t>(Kind::Lines)) &&
           reader.getText(reason, std::max(kMaxReason, kMaxLinesPerVerdict)) && reader.atEnd();
}

bool decodeVerdicts(const uint8_t* data, size_t size, Verdicts* verdicts)
{
    Reader reader(data, size);
    uint32_t count = 0;
    if (!startsWith(&reader, Kind::Verdicts) || !reader.getBool(&verdicts->final) || !reader.get(&count) ||
        !reader.get(&verdicts->waiting) || !reader.get(&verdicts->undecided) || !reader.get(&verdicts->rate) ||
        !reader.get(&verdicts->identifiers) || count > kMaxMessage / kVerdictRecordSize) {
        return false;
    }
    // Records are appended to decided, so a caller gathering several messages keeps the earlier
    // ones. A message that fails partway leaves the records read so far in place.
    for (uint32_t i = 0; i < count; ++i) {
        RemoteVerdict remote;
        if (!getVerdict(&reader, &remote)) {
            return false;
        }
        verdicts->decided.push_back(std::move(remote));
    }
    return reader.atEnd();
}

}  // namespace prober
