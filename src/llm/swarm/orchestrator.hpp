// The swarm's hub: two agent registries (runners with a driver thread each, and bare legacy handles), the vote
// bookkeeping, the counters and the dispatch of one message; and `Swarm`, the object that owns the threads: the run
// loop, which takes injected messages and dispatches them under the orchestrator's lock, and one driver per runner
// agent, which handles the agent's inbox in order and forwards its replies into the inject queue.
//
// No dispatch ever waits: a delivery into a full agent inbox is dropped with a WARN event, so a caller waiting for
// the orchestrator's lock waits only for one dispatch to run. No thread of a swarm touches the Python interpreter.
#pragma once

#include "llm/swarm/agents.hpp"
#include "llm/swarm/channel.hpp"
#include "llm/swarm/vote.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kelvo_llm::swarm {

inline constexpr size_t kInjectCapacity = 256;
inline constexpr size_t kLegacyQueueCapacity = 100;
inline constexpr const char* kLogTarget = "kelvo_llm::swarm::orchestrator";

struct SwarmStats {
    uint64_t messages_processed = 0;
    uint64_t market_signals = 0;
    uint64_t risk_assessments = 0;
    uint64_t execution_results = 0;
    uint64_t votes_created = 0;
    uint64_t votes_passed = 0;
    uint64_t votes_rejected = 0;
    uint64_t harness_approved = 0;
    uint64_t harness_rejected = 0;       // nothing adds to it
    uint64_t harness_circuit_break = 0;  // nothing adds to it
    uint64_t shutdowns = 0;
};

struct AgentHandle {
    AgentId id;
    MessageSender tx;
    AgentRole role = AgentRole::Market;
    AgentStatus status = AgentStatus::Idle;
};

// Drives one runner agent on its own thread: takes its inbox in order, runs each step, then forwards the agent's
// replies into the inject queue (waiting for room; a closed inject queue drops them). Destroying it ends and joins
// the thread.
class AgentWorker {
public:
    AgentWorker(std::shared_ptr<DeclarativeAgentRunner> agent, MessageReceiver outbox, MessageSender inject);
    ~AgentWorker();
    AgentWorker(const AgentWorker&) = delete;
    AgentWorker& operator=(const AgentWorker&) = delete;

private:
    void run();
    std::shared_ptr<DeclarativeAgentRunner> agent_;
    MessageReceiver outbox_;
    MessageSender inject_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct RegisteredRunner {
    AgentId id;
    MessageSender inbox_tx;
    std::shared_ptr<DeclarativeAgentRunner> runner;
    AgentRole role = AgentRole::Market;
    std::unique_ptr<AgentWorker> worker;  // destroyed first: its thread ends before the inbox closes
    ~RegisteredRunner() { worker.reset(); }
    RegisteredRunner() = default;
    RegisteredRunner(RegisteredRunner&&) = default;
    RegisteredRunner& operator=(RegisteredRunner&&) = default;
};

// Where a signal-made proposal came from: its order uses the signal's symbol and side.
struct SignalOrigin {
    std::string symbol;
    SignalType signal_type = SignalType::Hold;
};

class SwarmOrchestrator {
public:
    static SwarmOrchestrator with_channels(SwarmConfig config);

    // Legacy registration; the per-role limit counts legacy handles only. A handle under the same id is replaced.
    std::optional<SwarmError> register_agent(AgentHandle handle);
    // Runner registration; the limit counts runner entries only (the entry under the same id included). An entry
    // under the same id (any role) is replaced and handed back in `displaced`, for the caller to release outside the
    // lock.
    std::optional<SwarmError> register_agent_runner(RegisteredRunner entry, std::optional<RegisteredRunner>& displaced);
    bool unregister_agent(const AgentId& id, std::optional<AgentHandle>& removed);
    std::optional<AgentStatus> agent_status(const AgentId& id) const;
    size_t agent_count() const { return agents.size() + runners.size(); }
    size_t count_by_role(AgentRole role) const;
    void request_shutdown() { shutdown_requested = true; }

    // Delivers a copy of `content` to every agent of the role (legacy handles, then runners). Never waits.
    void broadcast_to_role(AgentRole role, const MessageContent& content);
    // Dispatches one injected message; a Shutdown sets `loop_stop`. Never waits.
    std::optional<SwarmError> dispatch(AgentMessage message, std::atomic<bool>& loop_stop);
    std::optional<SwarmError> handle_market_signal(const MarketSignal& signal);
    // "vote_{ms}" when free, else "vote_{ms}_{n}" with the smallest free n from 1.
    std::string free_vote_id(uint64_t millis) const;
    // Opens a proposal directly (a TradeDecision opened here orders the fixed BTC-USDT lot when it passes).
    void create_vote(VoteProposal proposal);

    std::unordered_map<AgentId, AgentHandle> agents;
    std::unordered_map<AgentId, RegisteredRunner> runners;
    ConsensusManager consensus;
    SwarmConfig config;
    SwarmStats stats;
    bool shutdown_requested = false;
    std::unordered_map<std::string, SignalOrigin> origins;

private:
    // The suffixes below `vote_hint_` are taken for `vote_hint_ms_` (reset by every removal of a proposal).
    mutable uint64_t vote_hint_ms_ = 0;
    mutable uint64_t vote_hint_ = 1;
    RegisteredRunner* first_execution_runner();
    // Never waits: a full queue drops the message with a WARN event; a closed one reports false.
    static bool deliver(MessageSender& tx, AgentMessage message);
    std::optional<TradeOrder> order_for(const VoteResult& result) const;
};

// The object that owns a swarm's threads.
class Swarm {
public:
    enum class Inject { Ok, NotStarted, Closed };

    explicit Swarm(SwarmConfig config);
    ~Swarm();
    Swarm(const Swarm&) = delete;
    Swarm& operator=(const Swarm&) = delete;

    // Starts a run loop with a fresh inject queue unless one is recorded.
    void ensure_runtime();
    enum class Stopped { NotRunning, Joined, LeftRunning };
    // Ends the recorded loop: it is woken at once and joined within 2 s; past that it is left to end by itself.
    Stopped stop();
    bool is_running() const;

    Inject inject(MessageContent content);
    Inject inject_vote_response(VoteResponse response);
    std::string create_vote(VoteProposal proposal);

    using AgentFactory = std::function<std::shared_ptr<DeclarativeAgentRunner>(MessageReceiver inbox, MessageSender outbox)>;
    // Builds the agent with fresh queues, starts the loop when none runs, then registers it and starts its driver.
    std::optional<SwarmError> register_runner(const AgentFactory& make);
    std::optional<SwarmError> register_agent(AgentId id, AgentRole role);
    bool unregister_agent(const AgentId& id);

    SwarmStats stats() const;
    size_t agent_count() const;
    size_t count_by_role(AgentRole role) const;
    std::optional<AgentStatus> agent_status(const AgentId& id) const;

    // Runs `f` on the orchestrator under its lock.
    template <class F>
    auto with_orchestrator(F&& f) const {
        std::lock_guard<std::mutex> g(shared_->mu);
        return f(shared_->orch);
    }

private:
    struct Shared {
        std::mutex mu;
        SwarmOrchestrator orch;
    };
    struct LoopControl {
        std::atomic<bool> stop{false};
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    struct OrchRuntime {
        std::shared_ptr<MessageSender> inject_tx;  // shared: a caller sends through it while stop() may drop it
        std::shared_ptr<LoopControl> ctl;
        std::thread thread;
    };
    static void run_loop(std::shared_ptr<Shared> shared, MessageReceiver rx, std::shared_ptr<LoopControl> ctl);
    std::shared_ptr<MessageSender> inject_sender() const;

    std::shared_ptr<Shared> shared_;
    mutable std::mutex guard_;
    std::optional<OrchRuntime> runtime_;
};

}  // namespace kelvo_llm::swarm
