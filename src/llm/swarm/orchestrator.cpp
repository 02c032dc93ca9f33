/*
 * Runs the swarm on threads: one loop thread takes messages from an inject queue and dispatches
 * them to SwarmOrchestrator under the shared mutex, and one AgentWorker thread drives each runner
 * agent. A worker feeds its agent from the agent's inbox and then forwards whatever the agent put
 * in its outbox to the inject queue, so agent replies come back through the same loop. Dispatch
 * turns market signals into vote proposals for the Risk and Execution roles, sends approved risk
 * signals and passed votes to the first execution runner, and sends rejections and trade results
 * to Audit. The loop starts on the first runner registration, and stop() ends it with a bounded
 * wait.
 */
#include "llm/swarm/orchestrator.hpp"

#include "core/log/log.hpp"

#include <chrono>

namespace kelvo_llm::swarm {

namespace log = kelvo_core::log;
using channel::RecvStatus;
using channel::SendStatus;
using Clock = std::chrono::steady_clock;

// How often a busy loop or agent looks for more work instead of being woken for each message.
constexpr std::chrono::microseconds kLazyPoll{200};

// ---- driver of one runner agent ----

AgentWorker::AgentWorker(std::shared_ptr<DeclarativeAgentRunner> agent, MessageReceiver outbox, MessageSender inject)
    : agent_(std::move(agent)), outbox_(std::move(outbox)), inject_(std::move(inject)) {
    // Started in the body, after every member is initialised, because run() reads agent_, outbox_
    // and inject_ at once.
    thread_ = std::thread([this] { run(); });
}

AgentWorker::~AgentWorker() {
    // Both flags are set before the wake, so the woken recv_until sees the cancel and returns; the
    // join then waits out any run_step in progress.
    stop_.store(true);
    agent_->stopping_.store(true);
    agent_->inbox().wake();
    if (thread_.joinable()) thread_.join();
}

void AgentWorker::run() {
    for (;;) {
        std::optional<AgentMessage> m;
        // The one-hour deadline only repeats the wait; stop_ is what ends it, and kLazyPoll lets a
        // busy worker poll instead of needing a notification per message.
        RecvStatus st = agent_->inbox().recv_until(m, Clock::now() + std::chrono::hours(1), stop_, kLazyPoll);
        if (st == RecvStatus::Timeout) continue;
        // Closed (every inbox sender gone) or Cancelled ends the thread.
        if (st != RecvStatus::Message) return;
        agent_->run_step(std::move(*m));
        // The outbox is drained after every step, so replies from one message reach the loop
        // before the next inbox message is taken.
        while (auto out = outbox_.try_recv()) {
            if (!inject_) continue;  // the loop it fed is gone: replies are dropped
            SendStatus s = inject_.send(std::move(*out), &stop_);
            // The loop's receiving end is gone; resetting the sender makes every later reply take
            // the drop branch above.
            if (s == SendStatus::Closed) inject_.reset();
            if (s == SendStatus::Cancelled) return;
        }
    }
}

// ---- registries ----

namespace {

// A role missing from the config allows exactly one agent.
uint64_t limit_for(const SwarmConfig& c, AgentRole role) {
    auto it = c.max_agents_per_role.find(role);
    return it == c.max_agents_per_role.end() ? 1 : it->second;
}

}  // namespace

SwarmOrchestrator SwarmOrchestrator::with_channels(SwarmConfig config) {
    SwarmOrchestrator o;
    o.config = std::move(config);
    return o;
}

// The count includes a handle already stored under the same id, so replacing a handle also needs
// its role to be under the limit.
std::optional<SwarmError> SwarmOrchestrator::register_agent(AgentHandle handle) {
    uint64_t count = 0;
    for (const auto& [id, h] : agents)
        if (h.role == handle.role) ++count;
    if (count >= limit_for(config, handle.role)) return SwarmError::max_agents(handle.role);
    AgentId id = handle.id;
    // The key is copied before the handle is moved, because the handle is moved into the map.
    agents.insert_or_assign(std::move(id), std::move(handle));
    return std::nullopt;
}

std::optional<SwarmError> SwarmOrchestrator::register_agent_runner(RegisteredRunner entry,
                                                                   std::optional<RegisteredRunner>& displaced) {
    AgentRole role = entry.runner->role();
    uint64_t count = 0;
    for (const auto& [id, r] : runners)
        if (r.role == role) ++count;
    if (count >= limit_for(config, role)) return SwarmError::max_agents(role);
    // The id and role are taken from the runner itself and overwrite whatever the caller put in
    // the entry.
    entry.id = entry.runner->id();
    entry.role = role;
    auto it = runners.find(entry.id);
    if (it != runners.end()) {
        // The replaced entry is handed back instead of destroyed here, so the caller chooses when
        // its worker is joined; Swarm::register_runner does it after releasing the lock.
        displaced.emplace(std::move(it->second));
        it->second = std::move(entry);
    } else {
        AgentId id = entry.id;
        runners.emplace(std::move(id), std::move(entry));
    }
    return std::nullopt;
}

// Looks only at plain handles; runners cannot be removed this way.
bool SwarmOrchestrator::unregister_agent(const AgentId& id, std::optional<AgentHandle>& removed) {
    auto it = agents.find(id);
    if (it == agents.end()) return false;
    removed.emplace(std::move(it->second));
    agents.erase(it);
    return true;
}

std::optional<AgentStatus> SwarmOrchestrator::agent_status(const AgentId& id) const {
    // Runners are checked first, so a runner shadows a handle with the same id.
    if (auto r = runners.find(id); r != runners.end()) return r->second.runner->status();
    if (auto a = agents.find(id); a != agents.end()) return a->second.status;
    return std::nullopt;
}

size_t SwarmOrchestrator::count_by_role(AgentRole role) const {
    size_t n = 0;
    for (const auto& [id, h] : agents) n += h.role == role;
    for (const auto& [id, r] : runners) n += r.role == role;
    return n;
}

// ---- delivery ----

bool SwarmOrchestrator::deliver(MessageSender& tx, AgentMessage message) {
    // try_send never waits, so dispatch, which runs under the shared lock, never blocks on a slow
    // agent.
    SendStatus s = tx.try_send(message);
    if (s == SendStatus::Full) {
        if (log::enabled(log::Level::Warn))
            log::event(log::Level::Warn, kLogTarget,
                       "agent inbox full, message " + message.id + " to " + message.to + " dropped");
        // A full inbox drops the message but still reports success; only a closed inbox makes
        // deliver return false.
        return true;
    }
    return s == SendStatus::Ok;
}

// Each recipient gets its own envelope with a fresh id and its own copy of the content.
void SwarmOrchestrator::broadcast_to_role(AgentRole role, const MessageContent& content) {
    for (auto& [id, h] : agents)
        if (h.role == role) (void)deliver(h.tx, AgentMessage::create("orchestrator", h.id, content));
    for (auto& [id, r] : runners)
        if (r.role == role) (void)deliver(r.inbox_tx, AgentMessage::create("orchestrator", r.id, content));
}

// runners is an unordered map, so when more than one execution runner is registered, which one
// comes first is not fixed; the default config allows one.
RegisteredRunner* SwarmOrchestrator::first_execution_runner() {
    for (auto& [id, r] : runners)
        if (r.role == AgentRole::Execution) return &r;
    return nullptr;
}

// ---- dispatch ----

std::string SwarmOrchestrator::free_vote_id(uint64_t millis) const {
    // Example: three signals in the same millisecond 5000 get "vote_5000", "vote_5000_1" and
    // "vote_5000_2".
    std::string base = "vote_" + std::to_string(millis);
    if (!consensus.has_proposal(base)) return base;
    // The suffix search restarts at 1 when the millisecond changes, and after each vote result, so
    // it does not rescan suffixes already taken.
    if (millis != vote_hint_ms_) {
        vote_hint_ms_ = millis;
        vote_hint_ = 1;
    }
    // Ends because only finitely many proposals can be open at once.
    for (uint64_t n = vote_hint_;; ++n) {
        std::string id = base + "_" + std::to_string(n);
        if (!consensus.has_proposal(id)) {
            vote_hint_ = n;
            return id;
        }
    }
}

std::optional<SwarmError> SwarmOrchestrator::handle_market_signal(const MarketSignal& signal) {
    std::string what = std::string(signal_text(signal.signal_type)) + " " + signal.symbol;
    VoteProposal p;
    p.proposal_id = free_vote_id(unix_millis());
    p.proposal_type = VoteType::TradeDecision;
    p.content = what;
    // Carries the configured timeout length as it is, not an absolute time.
    p.deadline_ms = config.vote_timeout_ms;
    // The stored proposal keeps the bare text; only the broadcast copy gets the "Vote on:" prefix.
    VoteProposal announced = p;
    announced.content = "Vote on: " + what;
    // Remembers the symbol and signal so that order_for can turn a passed vote into a concrete
    // order.
    origins.insert_or_assign(p.proposal_id, SignalOrigin{signal.symbol, signal.signal_type});
    consensus.submit_proposal(std::move(p));
    stats.votes_created += 1;
    MessageContent content(std::move(announced));
    // Only the Risk and Execution roles are asked to vote; Market and Audit agents are not told.
    broadcast_to_role(AgentRole::Risk, content);
    broadcast_to_role(AgentRole::Execution, content);
    return std::nullopt;
}

void SwarmOrchestrator::create_vote(VoteProposal proposal) {
    // Votes created from outside have no origin, so a leftover origin with the same id is erased
    // and order_for uses its default order.
    origins.erase(proposal.proposal_id);
    consensus.submit_proposal(std::move(proposal));
    stats.votes_created += 1;
}

// Every order is a market order of 0.1; only the symbol and side depend on the origin.
std::optional<TradeOrder> SwarmOrchestrator::order_for(const VoteResult& result) const {
    const VoteProposal* p = consensus.proposal(result.proposal_id);
    if (!p || p->proposal_type != VoteType::TradeDecision) return std::nullopt;
    TradeOrder o;
    o.order_type = "market";
    o.quantity = 0.1;
    o.reason = "harness approved: " + result.proposal_id;
    auto origin = origins.find(result.proposal_id);
    // Without an origin the order defaults to a BTC-USDT buy, while a Hold origin produces no
    // order.
    if (origin == origins.end()) {
        o.symbol = "BTC-USDT";
        o.side = OrderSide::Buy;
        return o;
    }
    if (origin->second.signal_type == SignalType::Hold) return std::nullopt;
    o.symbol = origin->second.symbol;
    o.side = origin->second.signal_type == SignalType::Buy ? OrderSide::Buy : OrderSide::Sell;
    return o;
}

std::optional<SwarmError> SwarmOrchestrator::dispatch(AgentMessage message, std::atomic<bool>& loop_stop) {
    auto& c = message.content;
    if (auto* signal = std::get_if<MarketSignal>(&c)) {
        stats.market_signals += 1;
        return handle_market_signal(*signal);
    }
    if (auto* risk = std::get_if<RiskSignal>(&c)) {
        stats.risk_assessments += 1;
        // A rejected assessment goes only to Audit and never reaches execution.
        if (!risk->approved) {
            broadcast_to_role(AgentRole::Audit, c);
            return std::nullopt;
        }
        AgentMessage forward =
            AgentMessage::create("orchestrator", "execution_0", std::move(c), std::move(message.correlation_id));
        RegisteredRunner* exec = first_execution_runner();
        // With no execution runner, an approved assessment is dropped without an error.
        if (!exec) return std::nullopt;
        if (!deliver(exec->inbox_tx, std::move(forward))) return SwarmError::send_failed("channel closed");
        return std::nullopt;
    }
    if (std::holds_alternative<TradeResult>(c)) {
        stats.execution_results += 1;
        broadcast_to_role(AgentRole::Audit, c);
        return std::nullopt;
    }
    if (auto* result = std::get_if<VoteResult>(&c)) {
        // Counts every passed result, including one whose proposal is no longer open.
        if (result->passed) {
            stats.harness_approved += 1;
            // Only an open proposal orders, and only once: it is removed right after.
            if (consensus.has_proposal(result->proposal_id)) {
                RegisteredRunner* exec = first_execution_runner();
                std::optional<TradeOrder> order = order_for(*result);
                if (exec && order) {
                    AgentMessage m =
                        AgentMessage::create("orchestrator", exec->id, std::move(*order), result->proposal_id);
                    if (!deliver(exec->inbox_tx, std::move(m))) return SwarmError::send_failed("channel closed");
                }
            }
        }
        // Runs for rejected results as well, so every result closes its proposal and its origin.
        consensus.cleanup(result->proposal_id);
        origins.erase(result->proposal_id);
        vote_hint_ = 1;
        return std::nullopt;
    }
    if (std::holds_alternative<Shutdown>(c)) {
        stats.shutdowns += 1;
        shutdown_requested = true;
        // This is the loop's own stop flag, so run_loop exits at its next check.
        loop_stop.store(true);
        return std::nullopt;
    }
    return std::nullopt;  // TradeOrder, VoteProposal, Heartbeat: ignored
}

// ---- the threads ----

Swarm::Swarm(SwarmConfig config) : shared_(std::make_shared<Shared>()) {
    shared_->orch = SwarmOrchestrator::with_channels(std::move(config));
}

Swarm::~Swarm() {
    (void)stop();
    // Agents go outside the lock: each driver is joined as its entry is released.
    std::unordered_map<AgentId, RegisteredRunner> runners;
    std::unordered_map<AgentId, AgentHandle> agents;
    {
        std::lock_guard<std::mutex> g(shared_->mu);
        runners.swap(shared_->orch.runners);
        agents.swap(shared_->orch.agents);
    }
}

// The shared state and control block come in as shared pointers, so a detached loop keeps them
// alive after the Swarm is gone.
void Swarm::run_loop(std::shared_ptr<Shared> shared, MessageReceiver rx, std::shared_ptr<LoopControl> ctl) {
    uint64_t tick_ms;
    {
        std::lock_guard<std::mutex> g(shared->mu);
        tick_ms = shared->orch.config.loop_tick_ms;
    }
    // A tick beyond an hour waits an hour at a time: the wait has no practical limit either way.
    auto tick = std::chrono::milliseconds(std::min<uint64_t>(tick_ms, 3600ull * 1000));
    for (;;) {
        if (ctl->stop.load()) break;
        std::optional<AgentMessage> m;
        // The tick only bounds each wait: a timeout just loops back to check the stop flag again.
        RecvStatus st = rx.recv_until(m, Clock::now() + tick, ctl->stop, kLazyPoll);
        if (st == RecvStatus::Timeout) continue;
        // Closed comes only when every inject sender is gone; workers and callers of inject_sender
        // can still hold copies after stop() drops its own.
        if (st != RecvStatus::Message) break;
        std::optional<SwarmError> err;
        {
            // Dispatch holds the same lock as the Swarm's public calls, so they see the registries
            // and stats only between messages.
            std::lock_guard<std::mutex> g(shared->mu);
            shared->orch.stats.messages_processed += 1;
            err = shared->orch.dispatch(std::move(*m), ctl->stop);
        }
        // An error is logged and the loop goes on with the next message.
        if (err) log::event(log::Level::Warn, kLogTarget, "run_loop_arc dispatch error: " + err->display());
    }
    // Closing the receiver makes sends that are waiting, or that come later, from workers and
    // inject calls return Closed instead of waiting for room.
    rx.close();
    {
        std::lock_guard<std::mutex> g(ctl->mu);
        ctl->done = true;
    }
    // done is set under ctl->mu before the notify, so the waiting call in stop() cannot miss it.
    ctl->cv.notify_all();
}

void Swarm::ensure_runtime() {
    std::lock_guard<std::mutex> g(guard_);
    // Holding guard_ means that first registrations made at the same time start only one loop.
    if (runtime_) return;
    auto [tx, rx] = channel::bounded<AgentMessage>(kInjectCapacity);
    auto ctl = std::make_shared<LoopControl>();
    std::thread t(&Swarm::run_loop, shared_, std::move(rx), ctl);
    runtime_.emplace(OrchRuntime{std::make_shared<MessageSender>(std::move(tx)), std::move(ctl), std::move(t)});
}

Swarm::Stopped Swarm::stop() {
    std::optional<OrchRuntime> rt;
    {
        std::lock_guard<std::mutex> g(guard_);
        // Taking runtime_ out under guard_ lets only one caller do the shutdown; a later or
        // concurrent call finds nothing and returns NotRunning.
        rt.swap(runtime_);
    }
    if (!rt) return Stopped::NotRunning;
    {
        std::lock_guard<std::mutex> g(shared_->mu);
        shared_->orch.request_shutdown();
    }
    rt->ctl->stop.store(true);
    // The wake makes the loop's receive re-check its stop flag at once, and the reset drops the
    // Swarm's own share of the inject sender.
    rt->inject_tx->wake();
    rt->inject_tx.reset();
    std::unique_lock<std::mutex> g(rt->ctl->mu);
    // Waits at most two seconds for the loop to mark itself done.
    bool done = rt->ctl->cv.wait_for(g, std::chrono::seconds(2), [&] { return rt->ctl->done; });
    g.unlock();
    if (!done) {
        rt->thread.detach();  // it holds its own shares and ends at its next check
        return Stopped::LeftRunning;
    }
    rt->thread.join();
    return Stopped::Joined;
}

bool Swarm::is_running() const {
    std::lock_guard<std::mutex> g(guard_);
    return runtime_.has_value();
}

// Returns a shared copy, so callers send without holding guard_.
std::shared_ptr<MessageSender> Swarm::inject_sender() const {
    std::lock_guard<std::mutex> g(guard_);
    if (!runtime_) return nullptr;
    return runtime_->inject_tx;
}

Swarm::Inject Swarm::inject(MessageContent content) {
    std::shared_ptr<MessageSender> tx = inject_sender();
    if (!tx) return Inject::NotStarted;
    AgentMessage m = AgentMessage::create("python", "orchestrator", std::move(content));
    // Sent without a cancel flag: this waits for room until the loop's receiver closes.
    return tx->send(std::move(m)) == SendStatus::Ok ? Inject::Ok : Inject::Closed;
}

Swarm::Inject Swarm::inject_vote_response(VoteResponse response) {
    std::shared_ptr<MessageSender> tx = inject_sender();
    if (!tx) return Inject::NotStarted;
    std::string voter = response.voter;
    std::string proposal_id = response.proposal_id;
    std::optional<VoteResult> result;
    {
        std::lock_guard<std::mutex> g(shared_->mu);
        // The vote is counted under the shared lock, and a completed result is then routed through
        // the loop, so dispatch handles it in order with other messages.
        result = shared_->orch.consensus.submit_vote(std::move(response));
        if (result) (result->passed ? shared_->orch.stats.votes_passed : shared_->orch.stats.votes_rejected) += 1;
    }
    // The lock is released before waiting for room in the queue.
    if (!result) return tx->closed() ? Inject::Closed : Inject::Ok;
    // The voter becomes the sender, and the proposal id is the correlation id.
    AgentMessage m = AgentMessage::create(std::move(voter), "orchestrator", std::move(*result), std::move(proposal_id));
    return tx->send(std::move(m)) == SendStatus::Ok ? Inject::Ok : Inject::Closed;
}

std::string Swarm::create_vote(VoteProposal proposal) {
    std::string id = proposal.proposal_id;
    std::lock_guard<std::mutex> g(shared_->mu);
    // Only registers the proposal; unlike a market signal, nothing is broadcast to agents.
    shared_->orch.create_vote(std::move(proposal));
    return id;
}

std::optional<SwarmError> Swarm::register_runner(const AgentFactory& make) {
    // Both queues exist before the agent does: the factory receives the inbox receiver and the
    // outbox sender.
    auto [inbox_tx, inbox_rx] = channel::bounded<AgentMessage>(kAgentQueueCapacity);
    auto [outbox_tx, outbox_rx] = channel::bounded<AgentMessage>(kAgentQueueCapacity);
    std::shared_ptr<DeclarativeAgentRunner> agent = make(std::move(inbox_rx), std::move(outbox_tx));
    // Started before the inject sender is fetched, so the worker normally gets a live sender to
    // forward replies to.
    ensure_runtime();
    std::shared_ptr<MessageSender> inject = inject_sender();
    std::optional<RegisteredRunner> displaced;
    std::optional<SwarmError> err;
    {
        std::lock_guard<std::mutex> g(shared_->mu);
        RegisteredRunner entry;
        entry.inbox_tx = std::move(inbox_tx);
        entry.runner = agent;
        err = shared_->orch.register_agent_runner(std::move(entry), displaced);
        if (!err) {
            // The worker starts only after its entry is stored; on an error, the agent and its
            // queues are released when this function returns.
            auto& stored = shared_->orch.runners.at(agent->id());
            stored.worker = std::make_unique<AgentWorker>(agent, std::move(outbox_rx),
                                                          inject ? *inject : MessageSender());
        }
    }
    return err;  // `displaced` is released here, outside the lock
}

std::optional<SwarmError> Swarm::register_agent(AgentId id, AgentRole role) {
    auto [tx, rx] = channel::bounded<AgentMessage>(kLegacyQueueCapacity);
    AgentHandle h{std::move(id), std::move(tx), role, AgentStatus::Idle};
    std::lock_guard<std::mutex> g(shared_->mu);
    return shared_->orch.register_agent(std::move(h));
}  // the receiving end goes here: the handle's queue is closed from now on

bool Swarm::unregister_agent(const AgentId& id) {
    std::optional<AgentHandle> removed;
    std::lock_guard<std::mutex> g(shared_->mu);
    // removed is declared before the guard, so it is destroyed after the lock is released.
    return shared_->orch.unregister_agent(id, removed);
}

SwarmStats Swarm::stats() const {
    // Returns a copy of the counters taken under the orchestrator's lock.
    return with_orchestrator([](const SwarmOrchestrator& o) { return o.stats; });
}
size_t Swarm::agent_count() const {
    return with_orchestrator([](const SwarmOrchestrator& o) { return o.agent_count(); });
}
size_t Swarm::count_by_role(AgentRole role) const {
    return with_orchestrator([&](const SwarmOrchestrator& o) { return o.count_by_role(role); });
}
std::optional<AgentStatus> Swarm::agent_status(const AgentId& id) const {
    return with_orchestrator([&](const SwarmOrchestrator& o) { return o.agent_status(id); });
}

}  // namespace kelvo_llm::swarm
