/*
 * Carries the page's calls to the core and brings answers, events and packets back as Qt signals.
 * A call enters through request, is parsed, and goes to the dispatcher, the window's operations or
 * the updater; its id travels along and returns in callAnswered. Results from other threads pass
 * through QtHost::post_to_main and find the bridge by a QPointer, since it may be gone by then.
 * Channel packets take their own path: openChannel first, then one pullPacket for each packet,
 * answered through PushedPacketRequest.
 */
#include "host/qt/bridge_object.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThreadPool>
#include <QUrl>
#include <QWebEnginePage>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>

#include "config/app_config.h"
#include "core/app/core_app.h"
#include "core/base/blocking.h"
#include "core/base/json.h"
#include "core/base/runtime.h"
#include "core/shell/dispatcher.h"
#include "host/qt/page_rules.h"
#include "host/updater/updater.h"

namespace pelmaris::qt {

namespace json = boost::json;

namespace {

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// fromRawData wraps the string's bytes without copying them; toBase64 makes its own array before
// the wrapper ends, so the result does not depend on `bytes` afterwards.
QString base64_of(const std::string& bytes) {
    return QString::fromLatin1(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

// One character outside the base64 alphabet fails the whole text instead of being skipped. Empty
// text is valid and gives empty bytes, not nullopt.
std::optional<std::string> bytes_of_base64(std::string_view text) {
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

QString failure(std::string_view text) {
    json::object answer;
    answer["ok"] = false;
    answer["error"] = text;
    return to_qstring(json::serialize(answer));
}

// "value" is written even when it is null, so an answer without a result still has the same shape.
QString success(json::value value) {
    json::object answer;
    answer["ok"] = true;
    answer["value"] = std::move(value);
    return to_qstring(json::serialize(answer));
}

// A pull of the page over the web channel, answered by the bridge's signals.
class PushedPacketRequest final : public PacketRequest {
  public:
    PushedPacketRequest(BridgeObject& bridge, int channel) : bridge_(&bridge), channel_(channel) {}
    // The limit counts raw bytes, before base64 makes them a third longer: a packet of 65536 bytes
    // passes and is sent as 87384 characters.
    bool carries(std::size_t bytes) const override { return bytes <= kLargestPushedPacket; }
    void answer(std::shared_ptr<const host::Bytes> packet) override {
        if (bridge_) Q_EMIT bridge_->packetPushed(channel_, base64_of(*packet));
    }
    void refuse(PullRefusal why) override {
        if (!bridge_) return;
        switch (why) {
            case PullRefusal::NoChannel:
                Q_EMIT bridge_->pullRefused(channel_, QStringLiteral("gone"),
                                            to_qstring(kChannelGoneReason));
                return;
            case PullRefusal::TooLarge:
                Q_EMIT bridge_->pullRefused(channel_, QStringLiteral("fetch"), QString());
                return;
            case PullRefusal::OutOfStep:
                Q_EMIT bridge_->pullRefused(channel_, QStringLiteral("retry"), QString());
                return;
            case PullRefusal::Replaced:
                // The page asked again in its place and waits for that answer only.
                return;
        }
    }

  private:
    // Turns null when the bridge is destroyed. A request can wait in a channel for long, and the
    // channels belong to the host, so both answer and refuse test it first.
    QPointer<BridgeObject> bridge_;
    const int channel_;
};

}  // namespace

// main_context_ belongs to the thread that constructs the host, and queued work runs on that
// thread, so the host must be built on the window's thread. The first lambda keeps `this`, so the
// host must stay where it is.
QtHost::QtHost()
    : main_context_(std::make_unique<QObject>()),
      channels_(ChannelThreads{
          [this](std::function<void()> work) { post_to_main(std::move(work)); },
          [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
      }) {}

QtHost::~QtHost() = default;

// Call this on the window's thread: queued events read bridge_ there without a lock. With nullptr
// set, events still in the queue are dropped.
void QtHost::set_bridge(BridgeObject* bridge) {
    bridge_ = bridge;
}

std::shared_ptr<host::Channel> QtHost::channel(std::uint64_t id) {
    return channels_.channel(id);
}

// The payload is turned into text on the caller's thread, so the reference need only last for this
// call. bridge_ is looked up later, when the queued work runs.
void QtHost::emit(std::string_view event, const json::value& payload) {
    post_to_main([this, name = to_qstring(event), text = to_qstring(json::serialize(payload))] {
        if (auto* bridge = bridge_.data()) Q_EMIT bridge->eventRaised(name, text);
    });
}

// Callable from any thread. The work is queued even when the caller is already on the window's
// thread, so it runs after the current call has returned to the event loop. Qt discards what is
// still queued when main_context_ is destroyed, but the host must outlive every thread that may
// still post.
void QtHost::post_to_main(std::function<void()> work) {
    // Queued calls on one receiver run in the order they were posted.
    QMetaObject::invokeMethod(main_context_.get(), std::move(work), Qt::QueuedConnection);
}

// The host and the page are kept by reference, so calls that check the page's URL may come only
// while the page lives. The core and the updater are set separately, and the code below allows for
// either being null.
BridgeObject::BridgeObject(QtHost& host, QWebEnginePage& page, BridgeOperations operations,
                           QObject* parent)
    : QObject(parent), host_(host), page_(page), operations_(std::move(operations)) {}

bool BridgeObject::from_our_page() const {
    return is_our_url(page_.url());
}

// "kind" tells the page which field to read, "base64" or "value". Runs on the window's thread. The
// last branch takes whatever is neither reply to be a Rejection, so a further alternative in
// host::Answer would make std::get throw here.
void BridgeObject::answer(int id, const host::Answer& result) {
    if (const auto* raw = std::get_if<host::RawReply>(&result)) {
        json::object value;
        value["kind"] = "bytes";
        value["base64"] = base64_of(raw->bytes).toStdString();
        Q_EMIT callAnswered(id, success(std::move(value)));
    } else if (const auto* value_reply = std::get_if<host::JsonReply>(&result)) {
        json::object value;
        value["kind"] = "json";
        value["value"] = value_reply->value;
        Q_EMIT callAnswered(id, success(std::move(value)));
    } else {
        Q_EMIT callAnswered(id, failure(std::get<host::Rejection>(result).text));
    }
}

// Builds one host::Call from either payload shape: "args" as an object for a JSON call, or "body"
// in base64 with optional "headers" for a raw one. A malformed payload is answered here and never
// reaches the dispatcher.
void BridgeObject::invoke(int id, const json::object& payload, bool raw) {
    const auto* command = payload.if_contains("command");
    if (!command || !command->is_string()) {
        Q_EMIT callAnswered(id, failure("komut adi eksik"));
        return;
    }
    host::Call call;
    call.command = std::string(command->as_string());
    if (raw) {
        const auto* body = payload.if_contains("body");
        // A missing body, one that is not a string and bad base64 all end as nullopt and share one
        // refusal.
        auto bytes = body && body->is_string() ? bytes_of_base64(body->as_string()) : std::nullopt;
        if (!bytes) {
            Q_EMIT callAnswered(id, failure("govde base64 degil"));
            return;
        }
        call.body = host::RawBody{std::move(*bytes)};
        if (const auto* headers = payload.if_contains("headers"); headers && headers->is_object()) {
            for (const auto& [name, value] : headers->as_object()) {
                if (!value.is_string()) continue;
                std::string key(name);
                // Names are stored in lower case, so "X-Id" and "x-id" are one header and the
                // later value wins. The cast to unsigned char is needed because tolower is
                // undefined for negative values.
                for (char& c : key)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                call.headers[key] = std::string(value.as_string());
            }
        }
    } else {
        const auto* args = payload.if_contains("args");
        if (!args || !args->is_object()) {
            Q_EMIT callAnswered(id, failure("argumanlar bir JSON nesnesi olmali"));
            return;
        }
        call.body = host::NamedArguments{args->as_object()};
    }
    QPointer<BridgeObject> self(this);
    QtHost* host = &host_;
    // The resolver may fire on another thread, so it only posts. `self` is tested inside the
    // posted work, on the thread where the bridge lives, so the bridge cannot vanish between the
    // test and the answer.
    call.resolver = std::make_shared<host::Resolver>([self, host, id](host::Answer result) {
        host->post_to_main([self, id, result = std::move(result)] {
            if (self) self->answer(id, result);
        });
    });
    // The call is moved into dispatch_command, so the resolver and the name are copied first for
    // the rejection below. Without a core, any command is answered as unknown.
    auto resolver = call.resolver;
    const std::string name = call.command;
    if (!core_ || !core_->dispatch_command(std::move(call))) {
        resolver->reject(shell::unknown_command_text(name));
    }
}

void BridgeObject::request(int id, const QString& operation, const QString& payload_text) {
    // Calls from any other document (a page we navigated away from cannot exist, but a call
    // in flight during a reload can) get no answer at all.
    if (!from_our_page()) return;
    // The core's reader: a number no double holds is refused instead of becoming infinity.
    auto payload = base::parse_json(payload_text.toStdString());
    if (!payload || !payload->is_object()) {
        Q_EMIT callAnswered(id, failure("istek JSON nesnesi degil"));
        return;
    }
    const auto& object = payload->as_object();
    if (operation == "invoke") return invoke(id, object, false);
    if (operation == "invokeRaw") return invoke(id, object, true);
    if (operation == "setZoom") {
        const auto* factor = object.if_contains("factor");
        // is_number has to come before to_number, which throws for a value of another kind. The
        // range is left to set_zoom: a factor of 0.2 gets the same refusal as a missing one.
        if (!factor || !factor->is_number() || !operations_.set_zoom ||
            !operations_.set_zoom(factor->to_number<double>())) {
            Q_EMIT callAnswered(id, failure("yakinlastirma gecersiz"));
            return;
        }
        Q_EMIT callAnswered(id, success(nullptr));
        return;
    }
    if (operation == "updaterCheck" || operation == "updaterDownload" ||
        operation == "updaterInstall" || operation == "updaterDownloadAndInstall") {
        return updater_request(id, operation, object);
    }
    if (operation == "restart") {
        // The answer goes out first because restarting ends the event loop. The restart itself is
        // queued so that this call returns before it begins; success means the request was taken,
        // not that a new process runs.
        Q_EMIT callAnswered(id, success(nullptr));
        if (operations_.restart) host_.post_to_main(operations_.restart);
        return;
    }
    Q_EMIT callAnswered(id, failure("izin verilmeyen islem"));
}

// The updater's work runs on the core's runtime; answers and progress come back to the main
// thread.
void BridgeObject::updater_request(int id, const QString& operation, const json::object& payload) {
    // A check without an updater answers null, the same as when no update is on offer; the other
    // operations need an update and fail.
    if (!updater_ || !core_) {
        Q_EMIT callAnswered(
            id, operation == "updaterCheck" ? success(nullptr) : failure("guncelleme bulunamadi"));
        return;
    }
    // The coroutines below hold this plain pointer, so the updater must outlive their work on the
    // runtime.
    updater::Updater* updater = updater_;
    // A strand of its own: the downloads race timers.
    auto executor = boost::asio::make_strand(core_->runtime().executor());
    QPointer<BridgeObject> self(this);
    QtHost* host = &host_;
    // Answers the call on the main thread, if the bridge still exists then.
    auto answer_later = [self, host, id](QString text) {
        host->post_to_main([self, id, text = std::move(text)] {
            if (self) Q_EMIT self->callAnswered(id, text);
        });
    };
    if (operation == "updaterCheck") {
        auto work = [answer_later, updater]() -> boost::asio::awaitable<void> {
            auto offer = co_await updater->check();
            if (!offer) {
                answer_later(failure(offer.error()));
            } else {
                answer_later(success(offer->has_value() ? updater::offer_json(**offer)
                                                        : json::value(nullptr)));
            }
        };
        // The lambda itself is handed over, not the result of calling it: its captures live in the
        // lambda, and co_spawn keeps that alive until the coroutine ends.
        boost::asio::co_spawn(executor, std::move(work), boost::asio::detached);
        return;
    }
    const auto* update = payload.if_contains("id");
    json::error_code not_whole;
    // 7 and 7.0 both give 7, while 7.5 and -1 set not_whole. Zero stands in for a missing id and
    // is refused as an id too.
    const auto update_id =
        update && update->is_number() ? update->to_number<std::uint64_t>(not_whole) : 0;
    if (!update || !update->is_number() || not_whole || update_id == 0) {
        Q_EMIT callAnswered(id, failure("guncelleme kimligi gecersiz"));
        return;
    }
    // Progress uses the same queue as the final answer, so an event reported before the download
    // returns reaches the page ahead of that answer.
    updater::ProgressSink progress = [self, host, id](const updater::DownloadEvent& event) {
        const QString text = to_qstring(json::serialize(updater::download_event_json(event)));
        host->post_to_main([self, id, text] {
            if (self) Q_EMIT self->updaterProgress(id, text);
        });
    };
    // Each flag excludes the one operation that skips its step. "updaterDownloadAndInstall"
    // matches neither name, so both flags are true and the download runs first.
    const bool download = operation != "updaterInstall";
    const bool install = operation != "updaterDownload";
    auto work = [answer_later, updater, update_id, progress, download,
                 install]() -> boost::asio::awaitable<void> {
        if (download) {
            auto fetched = co_await updater->download(update_id, progress);
            // A failed step answers and returns at once, so an install never follows a failed
            // download and the call gets a single answer.
            if (!fetched) {
                answer_later(failure(fetched.error()));
                co_return;
            }
        }
        if (install) {
            // Writing the new program file is disk work.
            auto job = [updater, update_id] { return updater->install(update_id); };
            auto installed = co_await base::run_blocking(std::move(job));
            if (!installed) {
                answer_later(failure(installed.error()));
                co_return;
            }
        }
        answer_later(success(nullptr));
    };
    boost::asio::co_spawn(executor, std::move(work), boost::asio::detached);
}

// Ids must be positive because they are cast to an unsigned key, where -1 would become a huge
// number. Opening an id already in use closes the old channel and starts its packet count again
// from zero.
bool BridgeObject::openChannel(int id) {
    if (!from_our_page() || id <= 0) return false;
    host_.channels().open(static_cast<std::uint64_t>(id));
    return true;
}

// `received` arrives as a double. Its range is tested before the cast, since converting a negative
// or too large double to an integer is undefined. NaN fails the comparisons, and 2.5 becomes 2,
// which no longer equals it.
void BridgeObject::pullPacket(int id, double received) {
    if (!from_our_page() || id <= 0) return;
    // A count no page could have sent is out of step with every channel.
    const bool whole = received >= 0 && received < 9007199254740992.0 &&
                       received == static_cast<double>(static_cast<std::uint64_t>(received));
    auto request = std::make_unique<PushedPacketRequest>(*this, id);
    // Refusing through the request object sends the page the same "retry" signal that a channel's
    // own OutOfStep refusal would, and leaves the channel and any pull waiting in it untouched.
    if (!whole) {
        request->refuse(PullRefusal::OutOfStep);
        return;
    }
    host_.channels().pull(static_cast<std::uint64_t>(id), static_cast<std::uint64_t>(received),
                          std::move(request));
}

// An id with no open channel is ignored. A pull still waiting on the channel is refused as
// NoChannel, so the page may hear "gone" for a channel it closed itself.
void BridgeObject::closeChannel(int id) {
    if (id <= 0) return;
    host_.channels().close(static_cast<std::uint64_t>(id));
}

}  // namespace pelmaris::qt
