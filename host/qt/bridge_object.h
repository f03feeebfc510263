#pragma once
// The Qt side of the bridge: the QWebChannel object the page's injected script talks to, and
// the host::Host the core sees. Calls are answered only while our own page is shown.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "core/host/bridge.h"
#include "host/qt/bridge_channels.h"

class QWebEnginePage;

namespace pelmaris::app {
class CoreApp;
}
namespace pelmaris::updater {
class Updater;
}

namespace pelmaris::qt {

class BridgeObject;

// Framework operations other than commands, carried out by the window.
struct BridgeOperations {
    std::function<bool(double factor)> set_zoom;
    std::function<void()> restart;
};

class QtHost final : public host::Host {
  public:
    QtHost();
    ~QtHost() override;

    void set_bridge(BridgeObject* bridge);

    std::shared_ptr<host::Channel> channel(std::uint64_t id) override;
    void emit(std::string_view event, const boost::json::value& payload) override;
    void post_to_main(std::function<void()> work) override;

    // The page's channels (see BridgeChannels); the window's thread, except channel().
    BridgeChannels& channels() { return channels_; }

  private:
    std::unique_ptr<QObject> main_context_;
    QPointer<BridgeObject> bridge_;
    BridgeChannels channels_;
};

class BridgeObject : public QObject {
    Q_OBJECT
  public:
    BridgeObject(QtHost& host, QWebEnginePage& page, BridgeOperations operations,
                 QObject* parent = nullptr);

    void set_core(app::CoreApp* core) { core_ = core; }
    // Without one, checks offer nothing and the other updater operations fail.
    void set_updater(updater::Updater* updater) { updater_ = updater; }

  public Q_SLOTS:
    void request(int id, const QString& operation, const QString& payload);
    // Answers whether the channel is open, so the page fetches its packets only after that.
    bool openChannel(int id);
    void closeChannel(int id);
    // The page asks for the channel's next packet over the web channel, saying how many of the
    // channel's packets it received (see BridgeChannels::pull). The packet comes as packetPushed;
    // no packet as pullRefused.
    void pullPacket(int id, double received);

  Q_SIGNALS:
    void callAnswered(int id, const QString& answer);
    void eventRaised(const QString& name, const QString& payload);
    // A download progress report of the updater call `id`, as JSON text.
    void updaterProgress(int id, const QString& event);
    // A channel's packet, as base64 text.
    void packetPushed(int channel, const QString& packet);
    // A pull that brings no packet, and what the page does next: "gone" (the channel is closed;
    // `reason` says why), "fetch" (the packet is too large for the web channel: ask for it by
    // request to the app scheme), "retry" (ask again later).
    void pullRefused(int channel, const QString& outcome, const QString& reason);

  private:
    bool from_our_page() const;
    void answer(int id, const host::Answer& result);
    void invoke(int id, const boost::json::object& payload, bool raw);
    void updater_request(int id, const QString& operation, const boost::json::object& payload);

    QtHost& host_;
    QWebEnginePage& page_;
    BridgeOperations operations_;
    app::CoreApp* core_ = nullptr;
    updater::Updater* updater_ = nullptr;
};

}  // namespace pelmaris::qt
