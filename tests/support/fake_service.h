// The system service as the programs' tests need it: it answers the programs' session in
// memory, as the real one answers on its channel, and can be stopped and started again. The real
// service's own rules (waits, tokens per connection) are proven by its own tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/service/service_session.h"

namespace testing_support {

class FakeService {
public:
    bool running = true;
    bool protected_account = true;
    std::string password = "ひみつ";
    core::Json settings = core::Json::object();
    // Wrong passwords answered "wrong_password"; after five, "wait".
    int wrong = 0;
    // The token given last; empty when it ended.
    std::string token = {};
    std::vector<core::Json> requests = {};

    // How the programs connect to it.
    core::ServiceSession::Connect channel() {
        return [this](std::string& error) -> std::unique_ptr<platform::ChannelClient> {
            if (!running) {
                error = "no service";
                return nullptr;
            }
            return std::make_unique<Client>(*this);
        };
    }

    // The requests of `op`, in order.
    std::vector<core::Json> asked(std::string_view op) const {
        std::vector<core::Json> found;
        for (const core::Json& request : requests) {
            if (request.value("op", "") == op) {
                found.push_back(request);
            }
        }
        return found;
    }

private:
    class Client : public platform::ChannelClient {
    public:
        explicit Client(FakeService& service) : service_(service) {}
        bool server_is_privileged() override { return true; }
        std::optional<std::string> exchange(std::string_view line, int,
                                            std::string& error) override {
            if (!service_.running) {
                error = "the connection broke";
                return std::nullopt;
            }
            const core::Json request = core::Json::parse(line);
            service_.requests.push_back(request);
            core::Json answer = service_.answer(request);
            answer["id"] = request.value("id", core::Json());
            return answer.dump();
        }

    private:
        FakeService& service_;
    };

    static core::Json refusal(std::string_view error) {
        return {{"version", 1}, {"ok", false}, {"error", error}, {"message", error}};
    }

    core::Json answer(const core::Json& request) {
        const std::string op = request.value("op", "");
        core::Json ok = {{"version", 1}, {"ok", true}};
        if (op == "status") {
            ok["protected"] = protected_account;
            if (protected_account) {
                ok["settings"] = settings;
                ok["holidays"] = nullptr;
            }
            return ok;
        }
        if (op == "unlock") {
            if (request.value("password", "") != password) {
                return refusal(++wrong > 5 ? "wait" : "wrong_password");
            }
            token = std::string(42, 't') + std::to_string(requests.size() % 10);
            ok["token"] = token;
            return ok;
        }
        if (token.empty() || request.value("token", "") != token) {
            return refusal("bad_token");
        }
        if (op == "save") {
            settings = request["settings"];
        } else if (op == "set_password") {
            password = request.value("password", "");
            token.clear();
        }
        return ok;
    }
};

}  // namespace testing_support
