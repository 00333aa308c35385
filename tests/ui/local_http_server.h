#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// A one-file web server on 127.0.0.1 for the update check: every GET is
// answered with the same status and body, over plain HTTP or, given a TLS
// configuration, over HTTPS. With answers held, requests wait until
// release().
class LocalHttpServer : public QObject {
public:
    explicit LocalHttpServer(const QSslConfiguration* tls = nullptr)
    {
        if (tls) {
            auto* server = new QSslServer(this);
            server->setSslConfiguration(*tls);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::takeConnections);
        m_server->listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return m_server->isListening(); }
    QString url(const QString& path = QStringLiteral("/version.txt")) const
    {
        const QString scheme = qobject_cast<QSslServer*>(m_server) ? QStringLiteral("https") : QStringLiteral("http");
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_server->serverPort()).arg(path);
    }

    void setAnswer(int status, const QByteArray& body)
    {
        m_status = status;
        m_body = body;
    }
    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        const auto waiting = m_waiting;
        m_waiting.clear();
        for (const QPointer<QTcpSocket>& socket : waiting) {
            if (socket)
                answer(socket);
        }
    }

    int requests() const { return m_requests; }
    int waiting() const { return int(m_waiting.size()); }

private:
    void takeConnections()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n") || buffer->isEmpty())
                    return;
                buffer->clear();
                ++m_requests;
                if (m_held)
                    m_waiting.append(socket);
                else
                    answer(socket);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QTcpSocket* socket)
    {
        const QByteArray reason = m_status == 200 ? "OK" : "Error";
        QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason
                              + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer* m_server = nullptr;
    int m_status = 200;
    QByteArray m_body = "1.0";
    bool m_held = false;
    int m_requests = 0;
    QList<QPointer<QTcpSocket>> m_waiting;
};
