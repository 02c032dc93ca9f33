#include "exchange/stream/writer.hpp"

#include "net/websocket.hpp"

namespace kelvo_exchange {

kelvo_net::Task<std::optional<std::string>> WsWriter::send_text(std::string text) {
    co_await mu.lock();
    auto err = co_await conn->send_text(std::move(text));
    mu.unlock();
    if (err) co_return err->text;
    co_return std::nullopt;
}

kelvo_net::Task<std::optional<std::string>> WsWriter::send_ping(std::string payload) {
    co_await mu.lock();
    auto err = co_await conn->ping(std::move(payload));
    mu.unlock();
    if (err) co_return err->text;
    co_return std::nullopt;
}

}  // namespace kelvo_exchange
