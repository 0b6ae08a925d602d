#pragma once

// The product's fixed values, each in one place. The relay, the intake loop, the engine, the
// test host, the stand-in publisher and the benchmarks take their defaults from here; tests
// pass other values through the relay's and the intake's config structs, which no setting
// reaches.

#include <chrono>
#include <cstddef>

namespace zelvaron::product {

using namespace std::chrono_literals;

/** The service port before the host delivers ServicePort: what a new engine reads as set. */
inline constexpr int kInitialServicePort = 9011;

/** The service port bound when ServicePort is empty or 0 at the first bind (the manifest's
 * default too). */
inline constexpr int kFallbackServicePort = 9911;

/** The loopback port on which the relay also publishes, for local tools that listen there. */
inline constexpr int kRelayPort = 688;

/** Waited once before the relay binds anything, so that the host can deliver the settings. */
inline constexpr std::chrono::milliseconds kStartupDelay = 5000ms;

/** Longest wait of a worker thread for a message: how soon a change is seen without traffic,
 * and the period by which the idle rule counts. */
inline constexpr std::chrono::milliseconds kPollPeriod = 1000ms;

/**
 * Threads that hand the relay's frames on to the agents, each for a part of the cameras: the
 * wake-up of an idle agent's thread falls on whoever sends it the frame, and with one sender
 * those wake-ups held 64 cameras at half the frames a second of one camera.
 */
inline constexpr int kAgentFanOutLanes = 4;

/**
 * How often the relay checks the subscriptions it heard against those its agents made, and
 * how long one may take to arrive before its agent is asked to subscribe again: far longer
 * than one takes (microseconds), short enough that a camera that lost one hears again soon.
 */
inline constexpr std::chrono::milliseconds kSubscriptionCheckPeriod = 1000ms;

/** Empty polls, shared by every agent, after which tracks get a new base: 30 s of silence. */
inline constexpr int kIdleLimit = 30;

/** Wait after a ZeroMQ failure before a worker builds new sockets: a lasting fault must not
 * spin. */
inline constexpr std::chrono::milliseconds kRecoveryPause = 1000ms;

/** Least time between two attempts to bind an endpoint that failed: the log and the system
 * are spared a retry per pass. */
inline constexpr std::chrono::milliseconds kBindRetryPeriod = 3000ms;

/** Least time between two lines about the same publisher: a flood must not fill the log. */
inline constexpr std::chrono::milliseconds kPublisherNoticePeriod = 60000ms;

/** Least time between two statistics lines of an engine or an agent: often enough to see a
 * trend in the log, rarely enough that a thousand cameras do not fill it. */
inline constexpr std::chrono::milliseconds kStatisticsPeriod = 60000ms;

/** A camera that has received nothing for this long while its engine receives frames for
 * others is named in the log: long enough for a quiet scene, short enough for a first
 * installation. */
inline constexpr std::chrono::milliseconds kSilentCameraLimit = 60000ms;

/** Entries of each text cache per agent (caption, plate, group): tracks alive at once are
 * far fewer. */
inline constexpr std::size_t kTrackCacheCapacity = 128;

// The bounds every analytics message must keep to. Real messages are a few KiB and nest five
// or six levels; the bounds sit far above that, and far below what would hurt the host's
// process, which the plug-in shares with every camera.

/**
 * Largest message taken, in bytes. Enforced where the bytes arrive (a frame that declares
 * more is refused before anything is allocated for it). Parsing and translating a message of
 * this size takes up to about 40 times as much memory: 115 MiB for an array of zeros, 161 MiB
 * for annotations that all become objects.
 */
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

/**
 * Deepest nesting of arrays and objects taken. Copying, comparing and writing out a parsed
 * value recurses once per level; 64 levels need a few KiB of stack, where 12,000 already
 * overflow a thread stack of 1 MiB.
 */
inline constexpr std::size_t kMaxNestingDepth = 64;

/** Longest debug dump of one message written to the log; the rest is counted, not kept. */
inline constexpr std::size_t kMaxDebugDumpBytes = 64 * 1024;

/**
 * Largest frame the relay's publish socket takes in: only subscriptions come, whose prefixes
 * are at most 127 bytes. Without a bound, any local program connected to the loopback
 * endpoint could make the relay buffer a frame of any size.
 */
inline constexpr std::size_t kMaxSubscriptionBytes = 1024;

/**
 * Bytes of frames one engine's relay lets be held at once between its service socket and its
 * agents and local tools (their queues, and a message while its agent handles it). ZeroMQ
 * bounds those queues in messages only: 1000 of them at the size bound are 4 GiB per camera.
 * 256 MiB is 64 messages at the bound, and some 60,000 real messages of a few KiB, minutes of
 * a normal camera's traffic; beyond it the relay drops frames and says so.
 */
inline constexpr std::size_t kRelayByteBudget = 256 * 1024 * 1024;

/**
 * The part of kRelayByteBudget that the frames of one camera may hold: a camera whose handler
 * stalls, or that is flooded, fills its share and loses its own frames, while the others keep
 * three quarters of the budget.
 */
inline constexpr std::size_t kCameraByteShare = 64 * 1024 * 1024;

/**
 * Sockets one engine's ZeroMQ context may hold: the relay's few and one per camera. ZeroMQ's
 * default of 1023 left every camera past it without messages; each socket also takes a
 * descriptor (its wake-up signal), so the process's descriptor limit binds long before this,
 * whose table costs 12 bytes an entry.
 */
inline constexpr int kMaxZeromqSockets = 65536;

// The service port's defences against connections that never become publishers.

/**
 * Longest time a connection to the service port may take to finish ZeroMQ's handshake (and,
 * with CURVE, its key exchange) before it is closed. A real publisher needs milliseconds even
 * across continents; ZeroMQ's own default of 30 s let a peer hold a descriptor that long for
 * the price of one TCP connection.
 */
inline constexpr std::chrono::milliseconds kHandshakeTimeout = 3000ms;

/**
 * Most unfinished handshakes one address may hold to the service port at once: the flood of
 * connections that never become publishers is bounded where it comes from, and the
 * publishers themselves are not (an analytics machine may run one per camera pipeline, each
 * with its connection). Past this, a new connection from that address is closed on arrival.
 */
inline constexpr int kMaxHandshakesPerAddress = 64;

/**
 * Descriptors of the process's limit (RLIMIT_NOFILE, as it is when the relay starts) that the
 * service port's connections never take: the agents' sockets (two each), the metrics
 * endpoint and its clients, the log, the host's own, and a publisher from an address not yet
 * seen. The connections in all are bounded at the limit less this, and at half the limit when
 * that is less. 1,000 publishers need a limit of 1,256 or more.
 */
inline constexpr int kDescriptorReserve = 256;

/**
 * How often the service socket pings each publisher (ZeroMQ's ZMTP heartbeat). A publisher
 * built on libzmq 4.2 or later answers by itself, without its application knowing.
 */
inline constexpr std::chrono::milliseconds kHeartbeatInterval = 10000ms;

/**
 * How long after a ping a connection may stay without bringing a whole message (its answer,
 * or a frame) before it is closed. With kHeartbeatInterval, a peer that is gone (power lost,
 * cable pulled, a firewall that forgot the flow) or stuck in the middle of a frame is let go
 * within 40 s at most, whether or not a FIN ever comes; a frame of kMaxMessageBytes must then
 * arrive at 140 KB/s at least.
 */
inline constexpr std::chrono::milliseconds kHeartbeatTimeout = 30000ms;

/** What the pings tell a publisher: let go of the relay after this long without a word. */
inline constexpr std::chrono::milliseconds kHeartbeatTtl = 60000ms;

/**
 * TCP keepalive on the service port's connections, under the heartbeats, for a peer that
 * never answers them: probes after 30 s of silence, every 5 s, and the connection dropped by
 * the kernel after 4 unanswered (50 s).
 */
inline constexpr std::chrono::seconds kTcpKeepaliveIdle{30};
inline constexpr std::chrono::seconds kTcpKeepaliveInterval{5};
inline constexpr int kTcpKeepaliveCount = 4;

/**
 * Bytes the frames still being received may hold, over every connection of the service
 * port. ZeroMQ takes a frame's whole size in at its header, so each connection may hold up to
 * kMaxMessageBytes; past this budget, connections that hold the most and have brought no
 * whole frame since the previous look are closed (those stuck mid-frame are also closed by
 * the heartbeat timeout).
 */
inline constexpr std::size_t kReceivingByteBudget = 128 * 1024 * 1024;

/** How often the frames being received are looked at: two system calls per connection, so
 * rarer with many connections (never more than a twentieth of the relay's time). On loopback
 * 256 frames of 4 MiB arrive within a second: a look every 50 ms keeps the overshoot to some
 * 100 MiB. */
inline constexpr std::chrono::milliseconds kReceivingCheckPeriod = 50ms;

/**
 * Connections the kernel queues for the service port before the relay accepts them (ZeroMQ's
 * default is 100). A flood of connections fills a short queue at once, and a publisher that
 * arrives then sees its first attempts dropped and retries only after seconds.
 */
inline constexpr int kServiceBacklog = 4096;

/**
 * How often the relay looks at the CURVE key file (one stat()) for a new content: a rotated
 * key takes effect for new connections within this period, at no cost worth measuring.
 */
inline constexpr std::chrono::milliseconds kKeyFileCheckPeriod = 2000ms;

} // namespace zelvaron::product
