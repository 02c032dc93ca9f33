// The agent interface of the swarm. An agent handles one message per `run_step` and answers, where it answers at
// all, through its outbox. `run_step` has the agent to itself (one driver thread per agent); `id`, `role` and
// `status` may be read from other threads at any time.
#pragma once

#include "llm/swarm/channel.hpp"
#include "llm/swarm/message.hpp"

#include <atomic>
#include <string>

namespace kelvo_llm::swarm {

inline constexpr size_t kAgentQueueCapacity = 64;

using MessageSender = channel::Sender<AgentMessage>;
using MessageReceiver = channel::Receiver<AgentMessage>;

class DeclarativeAgentRunner {
public:
    DeclarativeAgentRunner(std::string id, MessageReceiver inbox, MessageSender outbox)
        : id_(std::move(id)), inbox_(std::move(inbox)), outbox_(std::move(outbox)) {}
    virtual ~DeclarativeAgentRunner() = default;

    const std::string& id() const { return id_; }
    virtual AgentRole role() const = 0;
    AgentStatus status() const { return status_.load(std::memory_order_acquire); }
    virtual void run_step(AgentMessage message) = 0;

    MessageReceiver& inbox() { return inbox_; }

protected:
    void set_status(AgentStatus s) { status_.store(s, std::memory_order_release); }
    // Sends a reply into the outbox, waiting for room; a closed outbox drops it.
    void send_reply(AgentMessage reply) { (void)outbox_.send(std::move(reply), &stopping_); }

public:
    // Set when the agent's driver is told to end: a send waiting for outbox room gives up.
    std::atomic<bool> stopping_{false};

private:
    std::string id_;
    MessageReceiver inbox_;
    MessageSender outbox_;
    std::atomic<AgentStatus> status_{AgentStatus::Idle};
};

}  // namespace kelvo_llm::swarm
