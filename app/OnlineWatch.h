// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the machine is online: an interface that is up and running has an
// address other than loopback. Tests replace it.
class OnlineWatch
{
public:
    virtual ~OnlineWatch() = default;
    virtual bool isOnline() = 0;
};

class InterfaceOnlineWatch : public OnlineWatch
{
public:
    bool isOnline() override;
};
