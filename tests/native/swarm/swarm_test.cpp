// The swarm's consensus, agents and dispatch, and the threads of a swarm (restart, wake-up on stop, release).
#include "core/log/log.hpp"
#include "llm/swarm/consensus.hpp"
#include "llm/swarm/orchestrator.hpp"
#include "llm/trading/mock.hpp"
#include "llm/trading/place_order_tool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace sw = kelvo_llm::swarm;
namespace ch = kelvo_llm::channel;
namespace tr = kelvo_llm::trading;
using sw::AgentMessage;
using sw::ConsensusManager;
using sw::VoteResponse;

namespace {

// Only the id and the vote type vary. Content and the trailing field are fixed, and TradeDecision
// is the default because it is the type the quorum and dispatch cases use most.
sw::VoteProposal proposal(std::string id, sw::VoteType t = sw::VoteType::TradeDecision) {
    return sw::VoteProposal{std::move(id), t, "c", 0};
}
// The trailing fields are fixed to an empty string and 1.0, so votes differ only by proposal id,
// voter and approval.
VoteResponse vote(std::string id, std::string voter, bool approve) {
    return VoteResponse{std::move(id), std::move(voter), approve, "", 1.0};
}

// Collects WARN events for the test's lifetime.
struct Warnings {
    std::vector<std::string> seen;
    std::mutex mu;
    // Installs a process-wide log sink that keeps only Warn messages. The mutex guards seen
    // because logging may happen on any thread, so readers must lock mu before inspecting it.
    Warnings() {
        kelvo_core::log::set_sink([this](const kelvo_core::log::Event& e) {
            std::lock_guard<std::mutex> g(mu);
            if (e.level == kelvo_core::log::Level::Warn) seen.push_back(e.message);
        });
    }
    // Resets the sink to an empty function so no later logging calls into this destroyed object. A
    // test declares Warnings before Bench so the orchestrator is destroyed while the sink is still
    // installed.
    ~Warnings() { kelvo_core::log::set_sink({}); }
};

// An orchestrator with one runner entry per given role whose inbox nobody reads (the test reads it).
struct Bench {
    sw::SwarmOrchestrator o = sw::SwarmOrchestrator::with_channels(sw::SwarmConfig::defaults());
    // Passed to every dispatch. The orchestrator sets it when it handles Shutdown, which the
    // routing test checks.
    std::atomic<bool> loop_stop{false};
    std::map<std::string, std::shared_ptr<sw::DeclarativeAgentRunner>> agents;

    // The agent keeps the inbox receiver and the outbox sender, and the orchestrator gets the
    // inbox sender. Each channel holds 64 messages, which the full-inbox test relies on. Any role
    // other than Execution, Risk or Audit builds a MarketAgent.
    void add(std::string id, sw::AgentRole role) {
        auto [in_tx, in_rx] = ch::bounded<AgentMessage>(64);
        auto [out_tx, out_rx] = ch::bounded<AgentMessage>(64);
        std::shared_ptr<sw::DeclarativeAgentRunner> a;
        if (role == sw::AgentRole::Execution) a = std::make_shared<sw::ExecutionAgent>(id, std::move(in_rx), std::move(out_tx), std::nullopt);
        else if (role == sw::AgentRole::Risk) a = std::make_shared<sw::RiskAgent>(id, std::move(in_rx), std::move(out_tx));
        else if (role == sw::AgentRole::Audit) a = std::make_shared<sw::AuditAgent>(id, std::move(in_rx), std::move(out_tx));
        else a = std::make_shared<sw::MarketAgent>(id, std::move(in_rx), std::move(out_tx));
        sw::RegisteredRunner e;
        e.inbox_tx = std::move(in_tx);
        e.runner = a;
        std::optional<sw::RegisteredRunner> displaced;
        // An empty result means the registration was accepted. On refusal the ASSERT returns from
        // add before agents is updated, so drain cannot see a half-registered agent.
        ASSERT_FALSE(o.register_agent_runner(std::move(e), displaced));
        agents[id] = a;
    }
    // Reads the agent's inbox directly, which works because no thread runs these agents. try_recv
    // never blocks, so this returns exactly what is queued, in arrival order, and leaves the inbox
    // empty.
    std::vector<AgentMessage> drain(const std::string& id) {
        std::vector<AgentMessage> out;
        while (auto m = agents[id]->inbox().try_recv()) out.push_back(std::move(*m));
        return out;
    }
    // The message is addressed to "orchestrator" and comes from "python" unless a sender is given.
    // dispatch runs on the calling thread, so every effect is visible as soon as send returns.
    std::optional<sw::SwarmError> send(sw::MessageContent c, std::string from = "python") {
        return o.dispatch(AgentMessage::create(std::move(from), "orchestrator", std::move(c)), loop_stop);
    }
    std::optional<sw::SwarmError> result(std::string id, bool passed) {
        // Reports a finished vote with fixed counts of 2, 0 and 0, so only the passed flag changes
        // between calls.
        return send(sw::VoteResult{std::move(id), 2, 0, 0, passed});
    }
};

// Polls every 2 ms for up to 10 s. It checks once more after the deadline, so a condition that
// turns true during the last sleep still counts. It returns false only if p is false at that final
// check.
template <class Pred>
bool eventually(Pred p) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return p();
}

}  // namespace

// ---------------------------------------------------------------- messages and consensus

TEST(LlmSwarmMessage, IdsIncreaseAndRepliesFollowTheRequest) {
    auto a = AgentMessage::create("x", "y", sw::Heartbeat{}, std::string("p"));
    auto b = AgentMessage::create("x", "y", sw::Heartbeat{});
    // Ids are a four-character prefix followed by a number. A message created later gets a larger
    // number, regardless of whether a correlation id was given.
    EXPECT_LT(std::stoull(a.id.substr(4)), std::stoull(b.id.substr(4)));
    // A reply goes back to the original sender and copies the request's correlation id ("p"), so
    // the requester can match it.
    auto r = AgentMessage::reply(a, "me", sw::Heartbeat{});
    EXPECT_EQ(r.to, "x");
    EXPECT_EQ(r.from, "me");
    EXPECT_EQ(r.correlation_id, "p");
    EXPECT_EQ(sw::SwarmError::max_agents(sw::AgentRole::Execution).display(), "max agents reached for role: Execution");
    EXPECT_EQ(sw::SwarmError::send_failed("channel closed").display(), "message send failed: channel closed");
}

struct QuorumCase {
    sw::VoteType type;
    std::vector<std::pair<std::string, bool>> votes;  // (voter, approve)
    // When last is empty, the final vote must return no result, meaning the quorum was not
    // reached. Otherwise it holds the approve count, the reject count and passed.
    std::optional<std::tuple<uint64_t, uint64_t, bool>> last;  // result of the last vote
};
class LlmSwarmQuorum : public ::testing::TestWithParam<QuorumCase> {};
TEST_P(LlmSwarmQuorum, LastVoteResult) {
    ConsensusManager m;
    m.submit_proposal(proposal("p", GetParam().type));
    std::optional<sw::VoteResult> r;
    // r keeps only the return of the last vote. Earlier returns are overwritten, so each case
    // checks the result produced by its final vote.
    for (auto& [voter, ok] : GetParam().votes) r = m.submit_vote(vote("p", voter, ok));
    ASSERT_EQ(r.has_value(), GetParam().last.has_value());
    if (!r) return;
    auto [yes, no, passed] = *GetParam().last;
    EXPECT_EQ(r->approve_count, yes);
    EXPECT_EQ(r->reject_count, no);
    EXPECT_EQ(r->abstain_count, 0u);
    EXPECT_EQ(r->passed, passed);
}
// Traced through the cases: one TradeDecision approval decides nothing, while two votes decide and
// 1–1 fails. EmergencyStop passes on two approvals. StrategyAdjustment needs a third vote. A
// repeated voter replaces its earlier vote, so a, b, a(false) ends at 1–1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LlmSwarmQuorum,
    ::testing::Values(QuorumCase{sw::VoteType::TradeDecision, {{"a", true}}, std::nullopt},
                      QuorumCase{sw::VoteType::TradeDecision, {{"a", true}, {"b", false}}, std::tuple{1, 1, false}},
                      QuorumCase{sw::VoteType::TradeDecision, {{"a", true}, {"b", true}, {"c", false}}, std::tuple{2, 1, true}},
                      QuorumCase{sw::VoteType::EmergencyStop, {{"a", true}, {"b", true}}, std::tuple{2, 0, true}},
                      QuorumCase{sw::VoteType::StrategyAdjustment, {{"a", true}, {"b", true}}, std::nullopt},
                      QuorumCase{sw::VoteType::StrategyAdjustment, {{"a", true}, {"b", true}, {"c", true}}, std::tuple{3, 0, true}},
                      // the same voter again replaces its vote: no quorum from one name
                      QuorumCase{sw::VoteType::TradeDecision, {{"a", true}, {"a", true}}, std::nullopt},
                      QuorumCase{sw::VoteType::TradeDecision, {{"a", true}, {"b", true}, {"a", false}}, std::tuple{1, 1, false}}));

TEST(LlmSwarmConsensus, EarlyVotesCountAndCleanupForgets) {
    ConsensusManager m;
    // The vote arrives before its proposal and returns nothing, but it is stored. After the
    // proposal, b's approval makes two votes, which reaches the TradeDecision quorum and passes.
    EXPECT_FALSE(m.submit_vote(vote("p", "a", true)));  // kept for an id without a proposal
    m.submit_proposal(proposal("p"));
    auto r = m.submit_vote(vote("p", "b", true));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->passed);
    // cleanup removes both the proposal and its stored responses. A later vote is then treated as
    // early again and returns no result.
    m.cleanup("p");
    EXPECT_FALSE(m.has_proposal("p"));
    EXPECT_EQ(m.response_count("p"), 0u);
    EXPECT_FALSE(m.submit_vote(vote("p", "c", true)));
}

// ---------------------------------------------------------------- agents

TEST(LlmSwarmAgents, RiskChecksInOrder) {
    auto [tx, rx] = ch::bounded<AgentMessage>(4);
    auto [otx, orx] = ch::bounded<AgentMessage>(4);
    sw::RiskAgent r("r", std::move(rx), std::move(otx));
    auto check = [&](double q, std::optional<double> p) {
        return r.check_order_risk(sw::TradeOrder{"BTC-USDT", sw::OrderSide::Buy, "limit", q, p, ""});
    };
    // 2 × 30000 = 60000 notional, above the 50000 limit. That one violation gives a risk score of
    // 0.9.
    auto big = check(2, 30000);
    EXPECT_FALSE(big.approved);
    EXPECT_EQ(big.violations, std::vector<std::string>{"Order notional 60000 exceeds limit 50000"});
    EXPECT_DOUBLE_EQ(big.risk_score, 0.9);
    EXPECT_EQ(check(0, std::nullopt).violations, std::vector<std::string>{"Order quantity must be positive"});
    // 1 × 50000 = 50000 equals the limit and is approved, so only a notional strictly above 50000
    // is a violation.
    EXPECT_TRUE(check(1, 50000).approved);
    // -1 × -60000 = 60000, so both the notional and the quantity checks fail. The notional
    // violation is listed first.
    auto both = check(-1, -60000);  // notional 60000 and a negative quantity: notional first
    ASSERT_EQ(both.violations.size(), 2u);
    EXPECT_EQ(both.violations[0].rfind("Order notional", 0), 0u);
    EXPECT_FALSE(check(std::nan(""), 1).approved);
}

TEST(LlmSwarmAgents, RiskRepliesToTheSenderWithTheCorrelation) {
    auto [tx, rx] = ch::bounded<AgentMessage>(4);
    auto [otx, orx] = ch::bounded<AgentMessage>(4);
    sw::RiskAgent r("r", std::move(rx), std::move(otx));
    // The correlation id "p9" is set on the request. The assertions below expect the reply
    // addressed back to the sender, carrying the same correlation id and an approved RiskSignal.
    r.run_step(AgentMessage::create("orchestrator", "r", sw::TradeOrder{"X", sw::OrderSide::Sell, "market", 1, {}, ""},
                                    std::string("p9")));
    auto reply = orx.try_recv();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->to, "orchestrator");
    EXPECT_EQ(reply->from, "r");
    EXPECT_EQ(reply->correlation_id, "p9");
    EXPECT_TRUE(std::get<sw::RiskSignal>(reply->content).approved);
    EXPECT_EQ(r.assessments(), 1u);
    // Per these expectations, Shutdown leaves the agent Failed, and the next handled message, a
    // Heartbeat, brings it back to Idle.
    r.run_step(AgentMessage::create("o", "r", sw::Shutdown{}));
    EXPECT_EQ(r.status(), sw::AgentStatus::Failed);
    r.run_step(AgentMessage::create("o", "r", sw::Heartbeat{}));
    EXPECT_EQ(r.status(), sw::AgentStatus::Idle);
}

struct ExecCase {
    tr::ExecutionMode mode;
    bool success;
    // Empty when the tool succeeds. Otherwise it holds the exact error text expected in the
    // TradeResult.
    std::optional<std::string> error;
};
class LlmSwarmExecution : public ::testing::TestWithParam<ExecCase> {};
TEST_P(LlmSwarmExecution, AcknowledgementBecomesTheResult) {
    auto mock = std::make_shared<tr::MockTradingBackend>();
    // The tool runs on a mock backend with default limits and a fresh daily counter. Only the
    // execution mode varies between cases.
    auto tool = std::make_shared<tr::PlaceOrderTool>(
        mock, GetParam().mode, tr::RiskLimits{}, std::make_shared<tr::DailyCounter>());
    auto [tx, rx] = ch::bounded<AgentMessage>(4);
    auto [otx, orx] = ch::bounded<AgentMessage>(4);
    sw::ExecutionAgent e("e", std::move(rx), std::move(otx), sw::ExecutionTools{tool, nullptr});
    e.run_step(AgentMessage::create("orchestrator", "e", sw::TradeOrder{"BTC-USDT", sw::OrderSide::Buy, "MARKET", 0.1, {}, ""}));
    auto reply = orx.try_recv();
    ASSERT_TRUE(reply);
    auto& r = std::get<sw::TradeResult>(reply->content);
    EXPECT_EQ(r.success, GetParam().success);
    EXPECT_EQ(r.error, GetParam().error);
    // Both counters are 1 in each mode, so a failed placement still counts as a received order and
    // a sent result.
    EXPECT_EQ(e.orders_received(), 1u);
    EXPECT_EQ(e.results_sent(), 1u);
}
INSTANTIATE_TEST_SUITE_P(
    Modes, LlmSwarmExecution,
    ::testing::Values(ExecCase{tr::ExecutionMode::Direct, true, std::nullopt},
                      // a parked two-phase order is not a placed one
                      ExecCase{tr::ExecutionMode::TwoPhase, false, std::string("order awaits confirmation")}));

TEST(LlmSwarmAgents, ExecutionWithoutToolsSimulatesAndToolFailuresReport) {
    auto [tx, rx] = ch::bounded<AgentMessage>(4);
    auto [otx, orx] = ch::bounded<AgentMessage>(4);
    sw::ExecutionAgent e("e", std::move(rx), std::move(otx), std::nullopt);
    // With no tools the agent reports a success and numbers orders per agent, so the first two
    // orders yield order_1 and order_2.
    for (int i = 1; i <= 2; ++i) {
        e.run_step(AgentMessage::create("o", "e", sw::TradeOrder{"X", sw::OrderSide::Buy, "market", 1, {}, ""}));
        auto reply = orx.try_recv();
        ASSERT_TRUE(reply);
        auto& r = std::get<sw::TradeResult>(reply->content);
        EXPECT_EQ(r.order_id, "order_" + std::to_string(i));
        EXPECT_TRUE(r.success);
    }
    auto kind = [](std::string t) {
        return sw::ExecutionAgent::to_place_args(sw::TradeOrder{"X", sw::OrderSide::Buy, t, 1, 5.0, ""}).order_type;
    };
    // "Market" maps to Market despite its capitalisation, and an empty type string maps to Limit.
    EXPECT_EQ(kind("Market"), tr::OrderKind::Market);
    EXPECT_EQ(kind(""), tr::OrderKind::Limit);

    auto mock = std::make_shared<tr::MockTradingBackend>();
    tr::RiskLimits limits;
    // BTC-USDT is not in the allowed list, so the tool refuses the order. The agent then reports
    // failed_1 with an error starting with its fixed prefix, and counts one failed order.
    limits.allowed_symbols = std::vector<std::string>{"ETH-USDT"};
    auto tool = std::make_shared<tr::PlaceOrderTool>(
        mock, tr::ExecutionMode::Direct, limits, std::make_shared<tr::DailyCounter>());
    auto [tx2, rx2] = ch::bounded<AgentMessage>(4);
    auto [otx2, orx2] = ch::bounded<AgentMessage>(4);
    sw::ExecutionAgent f("f", std::move(rx2), std::move(otx2), sw::ExecutionTools{tool, nullptr});
    f.run_step(AgentMessage::create("o", "f", sw::TradeOrder{"BTC-USDT", sw::OrderSide::Buy, "market", 1, {}, ""}));
    auto reply = orx2.try_recv();
    ASSERT_TRUE(reply);
    auto& r = std::get<sw::TradeResult>(reply->content);
    EXPECT_EQ(r.order_id, "failed_1");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->rfind("工具执行失败: ", 0), 0u) << *r.error;
    EXPECT_EQ(f.orders_failed(), 1u);
}

TEST(LlmSwarmAgents, AuditLogsWhatItIsTold) {
    auto [tx, rx] = ch::bounded<AgentMessage>(4);
    auto [otx, orx] = ch::bounded<AgentMessage>(4);
    sw::AuditAgent a("a", std::move(rx), std::move(otx));
    // The violations contain a string with embedded quotes. The details assertion below expects
    // them re-quoted with the inner quotes escaped.
    a.run_step(AgentMessage::create("r1", "a", sw::RiskSignal{"BTC", false, {"x \"y\"", "z"}, 0.9}));
    a.run_step(AgentMessage::create("e1", "a", sw::TradeResult{"o1", true, std::nullopt}));
    a.run_step(AgentMessage::create("o", "a", sw::TradeOrder{}));
    a.run_step(AgentMessage::create("o", "a", sw::Shutdown{}));
    // Four messages yield three entries, and the third has source "system" instead of a message
    // sender. Status ends Failed, and the audit agent sends nothing to its outbox.
    auto e = a.entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].details, "BTC: approved=false, violations=[\"x \\\"y\\\"\", \"z\"]");
    EXPECT_EQ(e[1].details, "order_id=o1, success=true");
    EXPECT_EQ(e[2].source, "system");
    EXPECT_EQ(a.status(), sw::AgentStatus::Failed);
    EXPECT_FALSE(orx.try_recv());
}

// ---------------------------------------------------------------- registries and dispatch

TEST(LlmSwarmDispatch, LimitsCountEachRegistryAndReplaceById) {
    Bench b;
    b.add("e1", sw::AgentRole::Execution);
    auto [in_tx, in_rx] = ch::bounded<AgentMessage>(1);
    auto [out_tx, out_rx] = ch::bounded<AgentMessage>(1);
    sw::RegisteredRunner again;
    again.inbox_tx = in_tx;
    again.runner = std::make_shared<sw::ExecutionAgent>("e1", std::move(in_rx), std::move(out_tx), std::nullopt);
    std::optional<sw::RegisteredRunner> displaced;
    // A second Execution runner under the same id is refused with the max-agents error. With
    // default config, one Execution agent already fills its role's limit.
    auto err = b.o.register_agent_runner(std::move(again), displaced);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->display(), "max agents reached for role: Execution");
    // another role under the same id replaces the entry
    b.add("e1", sw::AgentRole::Risk);
    // Registering id e1 under Risk replaced the Execution entry, so the Execution count drops back
    // to 0.
    EXPECT_EQ(b.o.count_by_role(sw::AgentRole::Execution), 0u);
    EXPECT_EQ(b.o.count_by_role(sw::AgentRole::Risk), 1u);
    auto [ltx, lrx] = ch::bounded<AgentMessage>(1);
    // register_agent keeps handles in a separate registry, so the same id is accepted again and
    // the Risk count becomes 2. For e1, agent_status reports the runner's Idle and not the
    // handle's Failed.
    EXPECT_FALSE(b.o.register_agent(sw::AgentHandle{"e1", ltx, sw::AgentRole::Risk, sw::AgentStatus::Failed}));
    EXPECT_EQ(b.o.agent_status("e1"), sw::AgentStatus::Idle);  // the runner answers first
    EXPECT_EQ(b.o.count_by_role(sw::AgentRole::Risk), 2u);
}

TEST(LlmSwarmDispatch, SignalBecomesProposalForRiskThenExecution) {
    Bench b;
    b.add("r1", sw::AgentRole::Risk);
    b.add("x1", sw::AgentRole::Execution);
    // One MarketSignal opens one vote. The proposal is sent to both the Risk and the Execution
    // agent.
    ASSERT_FALSE(b.send(sw::MarketSignal{"ETH-USDT", sw::SignalType::Sell, 0.9, "why"}));
    EXPECT_EQ(b.o.stats.market_signals, 1u);
    EXPECT_EQ(b.o.stats.votes_created, 1u);
    auto r = b.drain("r1");
    auto x = b.drain("x1");
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(x.size(), 1u);
    // The Risk agent's copy has the smaller message number, so it was created before the Execution
    // agent's copy.
    EXPECT_LT(std::stoull(r[0].id.substr(4)), std::stoull(x[0].id.substr(4)));
    auto& p = std::get<sw::VoteProposal>(r[0].content);
    // The announcement prefixes "Vote on: " and carries a 5000 ms deadline. The stored proposal
    // keeps only "Sell ETH-USDT".
    EXPECT_EQ(p.content, "Vote on: Sell ETH-USDT");
    EXPECT_EQ(p.deadline_ms, 5000u);
    EXPECT_EQ(b.o.consensus.proposal(p.proposal_id)->content, "Sell ETH-USDT");
}

TEST(LlmSwarmDispatch, SignalsInOneMillisecondGetDistinctIds) {
    Bench b;
    b.o.consensus.submit_proposal(proposal("vote_7"));
    b.o.consensus.submit_proposal(proposal("vote_7_1"));
    // vote_7 and vote_7_1 are taken, so the next free suffix is _2. vote_8 is unused and is
    // returned without a suffix.
    EXPECT_EQ(b.o.free_vote_id(7), "vote_7_2");
    EXPECT_EQ(b.o.free_vote_id(8), "vote_8");
    for (int i = 0; i < 50; ++i) b.send(sw::MarketSignal{"X", sw::SignalType::Buy, 1, ""});
    // The 50 signals are sent in a tight loop, often within one millisecond, yet each opens its
    // own proposal: 2 preset + 50 = 52.
    EXPECT_EQ(b.o.consensus.proposal_count(), 52u);
}

TEST(LlmSwarmDispatch, FullInboxDropsWithAWarningInsteadOfWaiting) {
    Warnings w;
    Bench b;
    b.add("r1", sw::AgentRole::Risk);
    // Every send reports success even when the inbox is full. The orchestrator drops the message
    // and does not wait.
    for (int i = 0; i < 70; ++i) ASSERT_FALSE(b.send(sw::MarketSignal{"X", sw::SignalType::Buy, 1, ""}));
    // The inbox holds 64 messages, so 70 sends deliver 64 and drop 6, with one warning per dropped
    // message.
    EXPECT_EQ(b.drain("r1").size(), 64u);
    // Locks mu because the sink may still be writing seen from another logging thread.
    std::lock_guard<std::mutex> g(w.mu);
    ASSERT_EQ(w.seen.size(), 6u);
    EXPECT_NE(w.seen[0].find(" to r1 dropped"), std::string::npos);
    EXPECT_EQ(w.seen[0].rfind("agent inbox full, message msg_", 0), 0u);
}

struct OrderCase {
    std::string name;
    std::optional<sw::SignalType> signal;  // none: a proposal opened directly
    sw::VoteType type;
    std::optional<std::pair<std::string, sw::OrderSide>> order;
};
class LlmSwarmVoteOrder : public ::testing::TestWithParam<OrderCase> {};
TEST_P(LlmSwarmVoteOrder, PassedVoteOrdersOnce) {
    Bench b;
    b.add("exec", sw::AgentRole::Execution);
    std::string id;
    if (GetParam().signal) {
        b.send(sw::MarketSignal{"ETH-USDT", *GetParam().signal, 0.5, ""});
        b.drain("exec");  // the proposal announcement
        // With a signal, the orchestrator records which signal opened the proposal in origins. The
        // id is taken from there only when exactly one proposal exists, and an empty id makes the
        // assertions below fail.
        id = b.o.consensus.proposal_count() == 1 ? b.o.origins.begin()->first : "";
    } else {
        id = "p";
        b.o.create_vote(proposal(id, GetParam().type));
    }
    ASSERT_FALSE(b.result(id, true));
    // Both results are counted as harness approvals. The first closes the proposal, so the second
    // produces no order.
    ASSERT_FALSE(b.result(id, true));  // the proposal is closed: no second order
    EXPECT_EQ(b.o.stats.harness_approved, 2u);
    EXPECT_FALSE(b.o.consensus.has_proposal(id));
    auto got = b.drain("exec");
    if (!GetParam().order) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    auto& o = std::get<sw::TradeOrder>(got[0].content);
    EXPECT_EQ(o.symbol, GetParam().order->first);
    EXPECT_EQ(o.side, GetParam().order->second);
    EXPECT_EQ(o.quantity, 0.1);
    EXPECT_EQ(o.order_type, "market");
    // A harness order is always a market order of 0.1 with no price, and its correlation id is the
    // vote id.
    EXPECT_FALSE(o.price);
    EXPECT_EQ(o.reason, "harness approved: " + id);
    EXPECT_EQ(got[0].correlation_id, id);
}
// Hold signals, EmergencyStop votes and StrategyAdjustment votes produce no order. A TradeDecision
// proposal opened directly, with no recorded signal, orders BTC-USDT Buy.
INSTANTIATE_TEST_SUITE_P(
    Cases, LlmSwarmVoteOrder,
    ::testing::Values(OrderCase{"SellSignal", sw::SignalType::Sell, sw::VoteType::TradeDecision, std::pair{"ETH-USDT", sw::OrderSide::Sell}},
                      OrderCase{"BuySignal", sw::SignalType::Buy, sw::VoteType::TradeDecision, std::pair{"ETH-USDT", sw::OrderSide::Buy}},
                      OrderCase{"HoldSignal", sw::SignalType::Hold, sw::VoteType::TradeDecision, std::nullopt},
                      OrderCase{"Direct", std::nullopt, sw::VoteType::TradeDecision, std::pair{"BTC-USDT", sw::OrderSide::Buy}},
                      OrderCase{"EmergencyStop", std::nullopt, sw::VoteType::EmergencyStop, std::nullopt},
                      OrderCase{"Adjustment", std::nullopt, sw::VoteType::StrategyAdjustment, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(LlmSwarmDispatch, RoutesAssessmentsAndResults) {
    Bench b;
    b.add("x9", sw::AgentRole::Execution);
    b.add("aud", sw::AgentRole::Audit);
    auto m = AgentMessage::create("r1", "orchestrator", sw::RiskSignal{"BTC", true, {}, 0.1}, std::string("c1"));
    // An approved risk signal is forwarded to execution, addressed to "execution_0" rather than
    // the registered id x9, and keeps its correlation id c1.
    ASSERT_FALSE(b.o.dispatch(std::move(m), b.loop_stop));
    auto x = b.drain("x9");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].to, "execution_0");
    EXPECT_EQ(x[0].correlation_id, "c1");
    b.send(sw::RiskSignal{"BTC", false, {"v"}, 0.9});
    b.send(sw::TradeResult{"o", true, std::nullopt});
    b.send(sw::Heartbeat{});
    // Only the rejected risk signal and the trade result reach the audit agent; the Heartbeat does
    // not. Both risk signals, the approved and the rejected one, count as assessments.
    EXPECT_EQ(b.drain("aud").size(), 2u);
    EXPECT_EQ(b.o.stats.risk_assessments, 2u);
    EXPECT_EQ(b.o.stats.execution_results, 1u);
    b.send(sw::Shutdown{});
    EXPECT_TRUE(b.loop_stop.load());
    EXPECT_EQ(b.o.stats.shutdowns, 1u);
}

// ---------------------------------------------------------------- the threads

TEST(LlmSwarmRuntime, RestartAfterStopTakesMessages) {
    sw::Swarm s(sw::SwarmConfig::defaults());
    // Before ensure_runtime there is no loop to take messages, so inject reports NotStarted.
    EXPECT_EQ(s.inject(sw::Heartbeat{}), sw::Swarm::Inject::NotStarted);
    s.ensure_runtime();
    ASSERT_EQ(s.stop(), sw::Swarm::Stopped::Joined);
    // A second stop finds nothing to join and reports NotRunning.
    EXPECT_EQ(s.stop(), sw::Swarm::Stopped::NotRunning);
    s.ensure_runtime();
    ASSERT_EQ(s.inject(sw::Heartbeat{}), sw::Swarm::Inject::Ok);
    EXPECT_TRUE(eventually([&] { return s.stats().messages_processed == 1; }));
    ASSERT_EQ(s.inject(sw::Shutdown{}), sw::Swarm::Inject::Ok);
    // After Shutdown the loop stops accepting messages, so inject eventually reports Closed.
    // is_running stays true until stop joins the threads.
    EXPECT_TRUE(eventually([&] { return s.inject(sw::Heartbeat{}) == sw::Swarm::Inject::Closed; }));
    EXPECT_TRUE(s.is_running());
    EXPECT_EQ(s.stop(), sw::Swarm::Stopped::Joined);
}

TEST(LlmSwarmRuntime, StopWakesALongTick) {
    auto c = sw::SwarmConfig::defaults();
    // One day in milliseconds, so the loop could only return before stop's bound if stop wakes it.
    c.loop_tick_ms = 3600ull * 1000 * 24;
    sw::Swarm s(c);
    s.ensure_runtime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop is in its wait
    // joined, not left running after the 2 s bound: the loop was woken out of its day-long tick
    EXPECT_EQ(s.stop(), sw::Swarm::Stopped::Joined);
}

TEST(LlmSwarmRuntime, AgentsAnswerThroughTheLoopAndReleaseJoinsEverything) {
    auto s = std::make_unique<sw::Swarm>(sw::SwarmConfig::defaults());
    std::shared_ptr<sw::AuditAgent> audit;
    // register_runner passes the factory the agent's inbox receiver and outbox sender. The audit
    // pointer is kept so the test can read its entries from this thread.
    ASSERT_FALSE(s->register_runner([&](auto in, auto out) {
        audit = std::make_shared<sw::AuditAgent>("aud", std::move(in), std::move(out));
        return audit;
    }));
    ASSERT_FALSE(s->register_runner([](auto in, auto out) {
        return std::make_shared<sw::RiskAgent>("risk", std::move(in), std::move(out));
    }));
    ASSERT_FALSE(s->register_runner([](auto in, auto out) {
        return std::make_shared<sw::ExecutionAgent>("ex", std::move(in), std::move(out), std::nullopt);
    }));
    s->create_vote(proposal("p"));
    s->inject_vote_response(vote("p", "a", true));
    // Two approvals reach the TradeDecision quorum. The passed vote becomes an order for the
    // execution agent, which has no tools and simulates it, and its result goes to the audit
    // agent.
    s->inject_vote_response(vote("p", "b", true));
    // the order reaches the execution agent, its result the audit agent
    EXPECT_TRUE(eventually([&] { return audit->entries().size() == 1; }));
    EXPECT_EQ(s->stats().execution_results, 1u);
    // a flood never blocks the loop, whatever the agents do
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(s->inject(sw::MarketSignal{"X", sw::SignalType::Buy, 1, ""}), sw::Swarm::Inject::Ok);
    EXPECT_TRUE(eventually([&] { return s->stats().market_signals == 2000; }));
    s.reset();  // no stop(): the release ends and joins every thread
    SUCCEED();
}

// ---------------------------------------------------------------- voting orchestrator core

TEST(LlmSwarmVoting, RiskReviewRefusesNotANumber) {
    sw::ConsensusRiskAgent r;
    sw::ConsensusDecision buy{sw::TraderAction::Buy, 0.5, "weighted_majority"};
    sw::RiskContext c;
    // A NaN drawdown is refused. Its reason prints NaN against the default 30.0% limit.
    c.drawdown = std::nan("");
    EXPECT_EQ(r.review(buy, c).reason, "drawdown NaN% exceeds limit 30.0%");
    c = {};
    c.current_position = std::nan("");
    EXPECT_EQ(r.review(buy, c).reason, "position NaN would exceed max 1.000");
    // A NaN as the first constructor argument makes the review refuse even with a default context.
    sw::ConsensusRiskAgent nan_limit{std::nan(""), 0.3, 5};
    EXPECT_FALSE(nan_limit.review(buy, {}).approved);
    // Hold is approved even with a NaN position, so these NaN refusals apply to Buy here.
    EXPECT_TRUE(r.review(sw::ConsensusDecision{sw::TraderAction::Hold, 0, ""}, c).approved);
}
