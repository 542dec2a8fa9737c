#include "peers/admission/JointReadingHold.h"

void JointReadingHold::Set(Owner i_owner, const ReadingHold* ip_hold)
{
    (i_owner == Owner::QueueRequests ? mp_queueRequests : mp_answers) = ip_hold;
}

bool JointReadingHold::HoldsReading(const QHostAddress& i_address, const QString& i_user) const
{
    return (mp_queueRequests != nullptr && mp_queueRequests->HoldsReading(i_address, i_user)) ||
           (mp_answers != nullptr && mp_answers->HoldsReading(i_address, i_user));
}

bool JointReadingHold::HasWaiting(const QHostAddress& i_address, const QString& i_user) const
{
    return (mp_queueRequests != nullptr && mp_queueRequests->HasWaiting(i_address, i_user)) ||
           (mp_answers != nullptr && mp_answers->HasWaiting(i_address, i_user));
}
