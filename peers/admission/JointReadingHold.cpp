/*
 * Puts each question to up to three reading holds in turn, passing over those not set, and the
 * first yes ends the walk. The pointers are borrowed: a hold must be taken out before it is
 * destroyed.
 */
#include "peers/admission/JointReadingHold.h"

// Replaces what the owner had set; null takes that owner out again.
void JointReadingHold::Set(Owner i_owner, const ReadingHold* ip_hold)
{
    switch (i_owner) {
    case Owner::QueueRequests: mp_queueRequests = ip_hold; break;
    case Owner::Answers: mp_answers = ip_hold; break;
    case Owner::AnswersInMaking: mp_answersInMaking = ip_hold; break;
    }
}

bool JointReadingHold::HoldsReading(const QHostAddress& i_address, const QString& i_user) const
{
    for (const ReadingHold* const lp_hold : {mp_queueRequests, mp_answers, mp_answersInMaking})
        if (lp_hold != nullptr && lp_hold->HoldsReading(i_address, i_user))
            return true;
    return false;
}

bool JointReadingHold::HasWaiting(const QHostAddress& i_address, const QString& i_user) const
{
    for (const ReadingHold* const lp_hold : {mp_queueRequests, mp_answers, mp_answersInMaking})
        if (lp_hold != nullptr && lp_hold->HasWaiting(i_address, i_user))
            return true;
    return false;
}
