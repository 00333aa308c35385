#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// A one-file web server on 127.0.0.1 for the update check: every GET is
// answered with the same status and body, over plain HTTP or, given a TLS
// configuration, over HTTPS. With answers held, requests wait until
// release(). An endless answer sends body bytes for as long as the client
// takes them, with or without a (huge) announced length.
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
    void setEndlessAnswer(bool announceLength)
    {
        m_endless = true;
        m_announceLength = announceLength;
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
    // Body bytes of endless answers handed to the network so far.
    qint64 endlessBytesSent() const { return m_endlessSent; }
    // Endless answers whose client has closed the connection.
    int endlessClosed() const { return m_endlessClosed; }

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
        if (m_endless) {
            answerEndlessly(socket);
            return;
        }
        const QByteArray reason = m_status == 200 ? "OK" : "Error";
        QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason
                              + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    // Keeps a little queued and refills it as the client reads, so the
    // server's own memory stays small however long the client takes.
    void answerEndlessly(QTcpSocket* socket)
    {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (m_announceLength)
            head += "Content-Length: 1099511627776\r\n"; // 1 TiB
        socket->write(head + "\r\n");
        const QByteArray chunk(64 * 1024, '1');
        auto* tls = qobject_cast<QSslSocket*>(socket);
        // Over TLS the text is encrypted at once into a queue of its own.
        const auto refill = [socket, tls, chunk] {
            while (socket->state() == QAbstractSocket::ConnectedState
                   && socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < 4 * chunk.size())
                socket->write(chunk);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, refill](qint64 written) {
            m_endlessSent += written;
            refill();
        });
        if (tls)
            connect(tls, &QSslSocket::encryptedBytesWritten, tls, refill);
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_endlessClosed; });
        refill();
    }

    QTcpServer* m_server = nullptr;
    int m_status = 200;
    QByteArray m_body = "1.0";
    bool m_endless = false;
    bool m_announceLength = false;
    qint64 m_endlessSent = 0;
    int m_endlessClosed = 0;
    bool m_held = false;
    int m_requests = 0;
    QList<QPointer<QTcpSocket>> m_waiting;
};
