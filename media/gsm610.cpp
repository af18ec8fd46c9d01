/*
 * Speech codec that turns 160 samples of 16-bit audio into 260 bits and back, using the
 * fixed-point arithmetic of GSM full-rate (RPE-LTP). The encoder conditions the signal, derives
 * and quantises eight filter coefficients, filters the frame to a residual, then codes that
 * residual in four blocks of 40 as a lag, a gain and 13 scaled pulses. The decoder rebuilds the
 * residual and runs the inverse filter. Both work from the quantised values, so their histories
 * agree while the bits arrive intact. Those histories live in one static state per direction,
 * without locking, so frames must be passed in stream order.
 */
#include "media/gsm610.h"

#include <cstring>

namespace {

using word = int16_t;
using longword = int32_t;

constexpr int kMinWord = -32768;
constexpr int kMaxWord = 32767;
constexpr int64_t kMinLong = INT32_MIN;
constexpr int64_t kMaxLong = INT32_MAX;

GsmEncoderState gEncoder;
GsmDecoderState gDecoder;

// ---- Basic operators of the fixed-point description ------------------------------

inline word sat(int v) {
    return static_cast<word>(v > kMaxWord ? kMaxWord : (v < kMinWord ? kMinWord : v));
}
inline word add(int a, int b) {
    return sat(a + b);
}
inline word sub(int a, int b) {
    return sat(a - b);
}
// Q15 product, truncated. -32768 times -32768 would give 32768, which does not fit in 16 bits, so
// that one case returns 32767.
inline word mult(int a, int b) {
    if (a == kMinWord && b == kMinWord) return kMaxWord;
    return static_cast<word>((a * b) >> 15);
}
inline word mult_r(int a, int b) {
    if (a == kMinWord && b == kMinWord) return kMaxWord;
    return static_cast<word>((a * b + 16384) >> 15);
}
// mult_r where a is known not to be -32768 (constants, reflection coefficients):
// the product then always fits and the special case cannot arise.
inline int mult_r_k(int a, int b) {
    return (a * b + 16384) >> 15;
}
// Saturating addition and subtraction of two 16-bit values (both operands must already fit
// in 16 bits) where overflow is rare (filters on speech):
// the overflow test is a predicted branch, so the operation costs one cycle on a filter's
// dependency chain instead of a clamp's compares and conditional moves.
inline int add_rare(int a, int b) {
    int16_t r;
    // The casts to int16_t make the builtin detect overflow at 16 bits. When it happens both
    // operands have the same sign, so the sign of a alone selects the limit.
    if (__builtin_expect(__builtin_add_overflow(static_cast<int16_t>(a), static_cast<int16_t>(b), &r), 0))
        return a < 0 ? kMinWord : kMaxWord;
    return r;
}
inline int sub_rare(int a, int b) {
    int16_t r;
    if (__builtin_expect(__builtin_sub_overflow(static_cast<int16_t>(a), static_cast<int16_t>(b), &r), 0))
        return a < 0 ? kMinWord : kMaxWord;
    return r;
}
inline word abs_w(int a) {
    return static_cast<word>(a < 0 ? (a == kMinWord ? kMaxWord : -a) : a);
}
// The operands are widened to 64 bits, so the sum itself cannot overflow before it is clamped to
// 32 bits.
inline longword l_add(int64_t a, int64_t b) {
    int64_t s = a + b;
    return static_cast<longword>(s > kMaxLong ? kMaxLong : (s < kMinLong ? kMinLong : s));
}
// Left shifts that the description performs on 16-bit words keep 16 bits.
inline word shl_w(int a, int n) {
    // Shifting as unsigned avoids a signed overflow. Bits above 16 are dropped, not saturated,
    // unlike in add and sub.
    return static_cast<word>(static_cast<uint32_t>(a) << n);
}
inline longword shl_l(longword a, int n) {
    return static_cast<longword>(static_cast<uint32_t>(a) << n);
}

// Number of left shifts that normalise a (a != 0 for meaningful use).
word norm(longword a) {
    // For a negative value the complement has as many leading zeros as the value has leading ones,
    // so one clz serves both signs. Values at or below -2^30 are already normalised.
    if (a < 0) {
        if (a <= -1073741824) return 0;
        a = ~a;
    }
    // __builtin_clz is undefined for 0, which also arises here from a = -1.
    if (a == 0) return 31;
    return static_cast<word>(__builtin_clz(static_cast<uint32_t>(a)) - 1);
}

// Q15 quotient by restoring division, one bit per step. It needs 0 <= num <= denum and denum > 0.
// For 1 / 2 the first step yields a one and the rest zeros, giving 16384; equal operands give
// 32767, so the result stays within a word.
word div_w(int num, int denum) {
    if (num == 0) return 0;
    longword L_num = num;
    longword L_denum = denum;
    int d = 0;
    for (int k = 0; k < 15; ++k) {
        d <<= 1;
        L_num <<= 1;
        if (L_num >= L_denum) {
            L_num -= L_denum;
            ++d;
        }
    }
    return static_cast<word>(d);
}

// Arithmetic right shift that accepts any count: a negative n shifts left, and 16 or more leaves
// only the sign (0 or -1). asl is the mirror image; each hands the other a positive count below
// 16, so the mutual calls end at once.
word asr(int a, int n) {
    if (n >= 16) return static_cast<word>(-(a < 0));
    if (n <= -16) return 0;
    if (n < 0) return shl_w(a, -n);
    return static_cast<word>(a >> n);
}

word asl(int a, int n) {
    if (n >= 16) return 0;
    if (n <= -16) return static_cast<word>(-(a < 0));
    if (n < 0) return asr(a, -n);
    return shl_w(a, n);
}

// ---- Tables ----------------------------------------------------------------------

const word kNRFAC[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
// Both factor tables are indexed by the 3-bit mantissa from xmaxcToExpMant: kNRFAC scales pulses
// down when quantising, kFAC scales them back up.
const word kFAC[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
// Q15 gains for the 2-bit code bc, about 0.1, 0.35, 0.65 and 1. kDLB holds the decision thresholds
// that choose between them, at about 0.2, 0.5 and 0.8, so the two tables must change together.
const word kQLB[4] = {3277, 11469, 21299, 32767};
const word kDLB[4] = {6554, 16384, 26214, 32767};

// ---- Preprocessing ---------------------------------------------------------------

void preprocess(GsmEncoderState* S, const word* s, word* so) {
    word z1 = S->z1;
    longword L_z2 = S->L_z2;
    word mp = S->mp;
    for (int k = 0; k < 160; ++k) {
        // Downscaling to 13 bits, offset compensation.
        word SO = shl_w(s[k] >> 3, 2);
        // SO lies in -16384..16380 after the downscaling, so the difference of two such values
        // fits in 16 bits without saturation.
        word s1 = static_cast<word>(SO - z1);
        z1 = SO;
        longword L_s2 = static_cast<longword>(s1) << 15;
        word msp = static_cast<word>(L_z2 >> 15);
        // L_z2 is split into a high part and its low 15 bits so that the multiplication by 32735 /
        // 32768 (about 0.999) keeps more precision than a single 16-bit product would.
        word lsp = static_cast<word>(L_z2 - (static_cast<longword>(msp) << 15));
        L_s2 += mult_r(lsp, 32735);
        longword L_temp = static_cast<longword>(msp) * 32735;
        L_z2 = l_add(L_temp, L_s2);
        L_temp = l_add(L_z2, 16384);
        // Pre-emphasis.
        msp = mult_r(mp, -28180);
        // mp is replaced only after msp was computed from it, because the pre-emphasis subtracts
        // about 0.86 of the previous sample.
        mp = static_cast<word>(L_temp >> 15);
        so[k] = add(mp, msp);
    }
    S->z1 = z1;
    S->L_z2 = L_z2;
    S->mp = mp;
}

// ---- LPC analysis ----------------------------------------------------------------

void autocorrelation(word* s, longword* L_ACF) {
    word smax = 0;
    for (int k = 0; k < 160; ++k) {
        word t = abs_w(s[k]);
        if (t > smax) smax = t;
    }
    int scalauto = 0;
    // Chooses the right shift that brings the peak down to about 2048, so that 160 squared
    // samples, doubled, fit in 32 bits. A peak of 4096 has norm 2, so scalauto is 2, f is 8192 and
    // the samples are divided by 4.
    if (smax != 0) scalauto = 4 - norm(static_cast<longword>(smax) << 16);
    if (scalauto > 0) {
        int f = 16384 >> (scalauto - 1);
        for (int k = 0; k < 160; ++k) s[k] = mult_r(s[k], f);
    }
    for (int k = 0; k < 9; ++k) {
        longword acc = 0;
        for (int i = k; i < 160; ++i) acc += static_cast<longword>(s[i]) * s[i - k];
        L_ACF[k] = acc << 1;
    }
    // The samples are scaled back in place because the caller filters this same buffer next. The
    // low bits rounded off by the downscaling stay lost, so this step affects the coded signal
    // too.
    if (scalauto > 0)
        for (int k = 0; k < 160; ++k) s[k] = shl_w(s[k], scalauto);
}

// Schur recursion: gets the eight reflection coefficients from the autocorrelation with 16-bit
// arithmetic. P and K are updated at each order, and r advances by one coefficient per order.
void reflectionCoefficients(const longword* L_ACF, word* r) {
    // An all-zero frame has no energy to normalise or divide by, so the filter coefficients are
    // simply zero.
    if (L_ACF[0] == 0) {
        for (int i = 0; i < 8; ++i) r[i] = 0;
        return;
    }
    word ACF[9], P[9], K[9];
    int temp = norm(L_ACF[0]);
    // The shift that normalises L_ACF[0] is applied to all nine values, which preserves their
    // ratios; only the upper 16 bits are kept.
    for (int i = 0; i <= 8; ++i) ACF[i] = static_cast<word>(shl_l(L_ACF[i], temp) >> 16);
    for (int i = 1; i <= 7; ++i) K[i] = ACF[i];
    for (int i = 0; i <= 8; ++i) P[i] = ACF[i];
    for (int n = 1; n <= 8; ++n, ++r) {
        word t = abs_w(P[1]);
        // A ratio above 1 would break the precondition of div_w and give an unstable filter, so
        // this and the remaining coefficients are set to zero.
        if (P[0] < t) {
            for (int i = n; i <= 8; ++i) *r++ = 0;
            return;
        }
        *r = div_w(t, P[0]);
        // The coefficient takes the opposite sign to P[1]: with P[0] = 16384 and P[1] = 8192,
        // div_w gives 16384 and r becomes -16384.
        if (P[1] > 0) *r = static_cast<word>(-*r);
        if (n == 8) return;
        t = mult_r(P[1], *r);
        P[0] = add(P[0], t);
        // m must ascend and P[m] must be computed before K[m]: each step needs the old P[m + 1]
        // and the old K[m].
        for (int m = 1; m <= 8 - n; ++m) {
            t = mult_r(K[m], *r);
            P[m] = add(P[m + 1], t);
            t = mult_r(P[m + 1], *r);
            K[m] = add(K[m], t);
        }
    }
}

// Replaces the logarithm by three straight segments that change at about 0.675 and 0.95 of full
// scale, giving finer resolution near 1. 16384 maps to 8192 and 32000 to (32000 - 26112) * 4 =
// 23552. larpToRp is the inverse.
void toLogAreaRatios(word* r) {
    for (int i = 0; i < 8; ++i) {
        word t = abs_w(r[i]);
        if (t < 22118)
            t = static_cast<word>(t >> 1);
        else if (t < 31130)
            t = static_cast<word>(t - 11059);
        else
            t = static_cast<word>((t - 26112) << 2);
        r[i] = static_cast<word>(r[i] < 0 ? -t : t);
    }
}

// Scales, offsets and rounds each ratio to an integer, clamps it to MIC..MAC and subtracts MIC so
// that the code is never negative. For i = 0 a value of 8192 gives 5120, plus 256 and shifted by 9
// gives 10, so the code is 42. The code ranges match the widths in kLarBits.
void quantizeLARs(word* LAR) {
    static const word A[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
    static const word B[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
    static const word MAC[8] = {31, 31, 15, 15, 7, 7, 3, 3};
    static const word MIC[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
    for (int i = 0; i < 8; ++i) {
        word t = mult(A[i], LAR[i]);
        t = add(t, B[i]);
        t = add(t, 256);
        t = static_cast<word>(t >> 9);
        LAR[i] = static_cast<word>(t > MAC[i] ? MAC[i] - MIC[i] : (t < MIC[i] ? 0 : t - MIC[i]));
    }
}

// ---- Short-term filtering --------------------------------------------------------

void decodeLARs(const word* LARc, word* LARpp) {
    static const word B[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
    static const word MIC[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
    static const word INVA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
    for (int i = 0; i < 8; ++i) {
        word t = shl_w(add(LARc[i], MIC[i]), 10);
        // B is doubled because the codes are shifted up by 10 here but were shifted down by 9 when
        // quantised; the final doubling makes up for the rest.
        t = sub(t, B[i] * 2);
        t = mult_r(INVA[i], t);
        LARpp[i] = add(t, t);
    }
}

// Weights 3/4 previous and 1/4 current frame. The next two functions move to 1/2 and 1/2, then 1/4
// and 3/4, so the filter does not jump at a frame boundary. Encoder and decoder must use the same
// split and the same truncating shifts.
void coefficients0to12(const word* prev, const word* cur, word* LARp) {
    for (int i = 0; i < 8; ++i) {
        LARp[i] = add(prev[i] >> 2, cur[i] >> 2);
        LARp[i] = add(LARp[i], prev[i] >> 1);
    }
}
void coefficients13to26(const word* prev, const word* cur, word* LARp) {
    for (int i = 0; i < 8; ++i) LARp[i] = add(prev[i] >> 1, cur[i] >> 1);
}
void coefficients27to39(const word* prev, const word* cur, word* LARp) {
    for (int i = 0; i < 8; ++i) {
        LARp[i] = add(prev[i] >> 2, cur[i] >> 2);
        LARp[i] = add(LARp[i], cur[i] >> 1);
    }
}

// Converts in place, so the caller has to refill LARp for each segment. Mapping -32768 to 32767
// and saturating the top segment keep the result within -32767..32767, which mult_r_k relies on.
void larpToRp(word* LARp) {
    for (int i = 0; i < 8; ++i) {
        int v = LARp[i];
        int t = v < 0 ? (v == kMinWord ? kMaxWord : -v) : v;
        int r = t < 11059 ? t << 1 : (t < 20070 ? t + 11059 : add(t >> 2, 26112));
        LARp[i] = static_cast<word>(v < 0 ? -r : r);
    }
}

// Eight-stage lattice filter that overwrites the samples with their short-term residual. The
// delays in S->u carry over from call to call, so the segments of a frame must be filtered in
// order and without gaps.
void analysisFiltering(GsmEncoderState* S, const word* rp, int k_n, word* s) {
    // Reflection coefficients are never -32768 (larpToRp bounds them to 32767).
    int r[8], u[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = rp[i];
        u[i] = S->u[i];
    }
    for (int k = 0; k < k_n; ++k) {
        int di = s[k];
        int sav = di;
        for (int i = 0; i < 8; ++i) {
            int ui = u[i];
            u[i] = sav;
            // sav must be computed before di changes, as both outputs of a stage are formed from
            // that stage's inputs.
            sav = add_rare(ui, mult_r_k(r[i], di));
            di = add_rare(di, mult_r_k(r[i], ui));
        }
        s[k] = static_cast<word>(di);
    }
    for (int i = 0; i < 8; ++i) S->u[i] = static_cast<word>(u[i]);
}

// Inverse lattice of analysisFiltering: it walks the stages backwards and subtracts what the
// analysis added. The history in S->v continues between calls, so segments must follow in order.
void synthesisFiltering(GsmDecoderState* S, const word* rrp, int k, const word* wt, word* sr) {
    // Reflection coefficients are never -32768 (larpToRp bounds them to 32767).
    int r[8], v[9];
    for (int i = 0; i < 8; ++i) r[i] = rrp[i];
    for (int i = 0; i < 9; ++i) v[i] = S->v[i];
    for (int n = 0; n < k; ++n) {
        int sri = wt[n];
        for (int i = 7; i >= 0; --i) {
            sri = sub_rare(sri, mult_r_k(r[i], v[i]));
            // Going down from stage 7 means v[i + 1] was already read by the stage before, so it
            // can be overwritten with the value for the next sample.
            v[i + 1] = add_rare(v[i], mult_r_k(r[i], sri));
        }
        sr[n] = static_cast<word>(sri);
        v[0] = sri;
    }
    for (int i = 0; i < 9; ++i) S->v[i] = static_cast<word>(v[i]);
}

// ---- Long-term prediction --------------------------------------------------------

void ltpParameters(const word* d, const word* dp, word* bc_out, word* Nc_out) {
    word dmax = 0;
    for (int k = 0; k < 40; ++k) {
        word t = abs_w(d[k]);
        if (t > dmax) dmax = t;
    }
    int temp = 0;
    if (dmax != 0) temp = norm(static_cast<longword>(dmax) << 16);
    // Leaves wt at no more than about 9 bits plus sign, so the 40-term correlation fits in 32
    // bits. A peak of 1000 has norm 5, giving a shift of 1.
    int scal = temp > 6 ? 0 : 6 - temp;

    word wt[40];
    for (int k = 0; k < 40; ++k) wt[k] = static_cast<word>(d[k] >> scal);

    longword L_max = 0;
    int Nc = 40;
    for (int lambda = 40; lambda <= 120; ++lambda) {
        const word* q = dp - lambda;
        longword L_result = 0;
        for (int k = 0; k < 40; ++k) L_result += static_cast<longword>(wt[k]) * q[k];
        // The strict comparison keeps the shortest lag on a tie, and leaves lag 40 when no
        // correlation is positive.
        if (L_result > L_max) {
            Nc = lambda;
            L_max = L_result;
        }
    }
    *Nc_out = static_cast<word>(Nc);
    L_max <<= 1;
    // Brings the total scaling of the correlation to 1/64, whatever scal was. That matches the
    // power below, whose samples are each divided by 8 before squaring.
    L_max = L_max >> (6 - scal);

    longword L_power = 0;
    for (int k = 0; k < 40; ++k) {
        longword t = dp[k - Nc] >> 3;
        L_power += t * t;
    }
    L_power <<= 1;

    if (L_max <= 0) {
        *bc_out = 0;
        return;
    }
    if (L_max >= L_power) {
        *bc_out = 3;
        return;
    }
    // L_max is below L_power here, so the shift that normalises the power cannot overflow the
    // correlation either. The gain is then coded without a division: a ratio of 0.4 exceeds 0.2
    // but not 0.5, so bc is 1.
    temp = norm(L_power);
    word R = static_cast<word>(shl_l(L_max, temp) >> 16);
    word Sv = static_cast<word>(shl_l(L_power, temp) >> 16);
    int bc = 0;
    for (; bc <= 2; ++bc)
        if (R <= mult(Sv, kDLB[bc])) break;
    *bc_out = static_cast<word>(bc);
}

// ---- RPE -------------------------------------------------------------------------

// e points at sample 0 of a block with five zero samples on each side.
void weightingFilter(const word* e, word* x) {
    e -= 5;
    for (int k = 0; k < 40; ++k) {
        // 4096 is half of 8192, so the shift by 13 rounds. The taps at offsets 2 and 8 are zero
        // and therefore omitted. The taps add up to more than 8192, so the result can exceed 16
        // bits and must be clamped.
        longword L = 4096;
        L += e[k + 0] * -134 + e[k + 1] * -374 + e[k + 3] * 2054 + e[k + 4] * 5741 +
             e[k + 5] * 8192 + e[k + 6] * 5741 + e[k + 7] * 2054 + e[k + 9] * -374 +
             e[k + 10] * -134;
        L >>= 13;
        x[k] = static_cast<word>(L < kMinWord ? kMinWord : (L > kMaxWord ? kMaxWord : L));
    }
}

// Keeps the one of four interleaved grids, each 13 samples spaced 3 apart, that has the most
// energy. The shift by 2 keeps the doubled sum of squares within 32 bits, and a tie goes to the
// lower offset.
void gridSelection(const word* x, word* xM, word* Mc_out) {
    longword EM = 0;
    int Mc = 0;
    for (int m = 0; m < 4; ++m) {
        longword L = 0;
        for (int i = 0; i < 13; ++i) {
            longword t = x[m + 3 * i] >> 2;
            L += t * t;
        }
        L <<= 1;
        if (m == 0 || L > EM) {
            Mc = m;
            EM = L;
        }
    }
    for (int i = 0; i < 13; ++i) xM[i] = x[Mc + 3 * i];
    *Mc_out = static_cast<word>(Mc);
}

// Splits the 6-bit block maximum into an exponent of -4..6 and a mantissa of 0..7. Code 20 gives
// exponent 1 and 20 - 8 = 12, so mantissa 4. Code 5 is widened to 11 and the exponent drops to -1,
// so mantissa 3.
void xmaxcToExpMant(int xmaxc, word* exp_out, word* mant_out) {
    int exp = 0;
    if (xmaxc > 15) exp = (xmaxc >> 3) - 1;
    int mant = xmaxc - (exp << 3);
    // Code 0 needs its own result, because the loop below would otherwise append ones to an empty
    // mantissa and give exponent -4 with mantissa 7 only by way of the general path.
    if (mant == 0) {
        exp = -4;
        mant = 7;
    } else {
        while (mant <= 7) {
            mant = mant << 1 | 1;
            --exp;
        }
        mant -= 8;
    }
    *exp_out = static_cast<word>(exp);
    *mant_out = static_cast<word>(mant);
}

void apcmQuantization(const word* xM, word* xMc, word* mant_out, word* exp_out, word* xmaxc_out) {
    word xmax = 0;
    for (int i = 0; i < 13; ++i) {
        word t = abs_w(xM[i]);
        if (t > xmax) xmax = t;
    }
    int exp = 0;
    int temp = xmax >> 9;
    int itest = 0;
    // Counts the significant bits of xmax >> 9, at most 6, to get a roughly logarithmic code. A
    // peak of 1000 gives exp 1 and the code (1000 >> 6) + 8 = 23.
    for (int i = 0; i <= 5; ++i) {
        itest |= (temp <= 0);
        temp >>= 1;
        if (itest == 0) ++exp;
    }
    word xmaxc = add(xmax >> (exp + 5), exp << 3);
    word e, mant;
    // Exponent and mantissa are taken from the coded maximum, not from xmax, because the decoder
    // has only the code to derive them from.
    xmaxcToExpMant(xmaxc, &e, &mant);
    int temp1 = 6 - e;
    word temp2 = kNRFAC[mant];
    for (int i = 0; i < 13; ++i) {
        // Normalises the pulse by the block maximum and keeps 3 bits. With code 23 (exponent 1,
        // mantissa 7), 1000 becomes 32000, then 16000, then 3, and is stored as 7; -1000 is stored
        // as 0.
        word t = shl_w(xM[i], temp1);
        t = mult(t, temp2);
        t = static_cast<word>(t >> 12);
        xMc[i] = static_cast<word>(t + 4);
    }
    *mant_out = mant;
    *exp_out = e;
    *xmaxc_out = xmaxc;
}

// Used by both directions, so the encoder's history is built from the same pulses the decoder
// gets. Pulse code 7 with exponent 1 and mantissa 7 becomes 28672, then 28671, and (28671 + 16) >>
// 5 = 896 for an original 1000.
void apcmInverseQuantization(const word* xMc, int mant, int exp, word* xMp) {
    word temp1 = kFAC[mant];
    word temp2 = sub(6, exp);
    // Half of the final divisor, for rounding. At exponent 6 the shift is 0 and asl(1, -1) gives
    // 0, so nothing is added.
    word temp3 = asl(1, sub(temp2, 1));
    for (int i = 0; i < 13; ++i) {
        // 3-bit code to a signed 4-bit value, then to 16 bits.
        word t = static_cast<word>(((xMc[i] & 7) * 2 - 7) * 4096);
        t = mult_r(temp1, t);
        t = add(t, temp3);
        xMp[i] = asr(t, temp2);
    }
}

// Mc must be 0..3: the last pulse then lands at index 39 at most, inside the 40-sample block.
void gridPositioning(int Mc, const word* xMp, word* ep) {
    for (int k = 0; k < 40; ++k) ep[k] = 0;
    for (int i = 0; i < 13; ++i) ep[Mc + 3 * i] = xMp[i];
}

// ---- Bit packing -----------------------------------------------------------------

struct BitWriter {
    uint8_t* buf;
    int pos;
    void put(int value, int bits) {
        for (int b = 0; b < bits; ++b, ++pos) {
            uint8_t mask = static_cast<uint8_t>(1u << (pos & 7));
            if ((value >> b) & 1)
                buf[pos >> 3] |= mask;
            else
                buf[pos >> 3] &= static_cast<uint8_t>(~mask);
        }
    }
};

struct BitReader {
    const uint8_t* buf;
    int pos;
    int end;  // bytes of buf that may be read
    word get(int bits) {
        // The field's bits lie within the two bytes at pos (fields are at most 7 bits).
        int at = pos >> 3;
        // A field may spill into the next byte, but the last field of a frame ends in the last
        // byte. The check against end avoids reading one byte beyond the buffer there.
        unsigned two = buf[at] | (at + 1 < end ? static_cast<unsigned>(buf[at + 1]) << 8 : 0u);
        unsigned v = (two >> (pos & 7)) & ((1u << bits) - 1);
        pos += bits;
        return static_cast<word>(v);
    }
};

// 36 bits in total; with four blocks of 56 bits each, a frame comes to 260. Packing, unpacking and
// the masks in gsmDecodeFrame all depend on these widths.
const int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

} // namespace

void gsmEncoderReset(GsmEncoderState* s) {
    std::memset(s, 0, sizeof(*s));
}

void gsmDecoderReset(GsmDecoderState* s) {
    std::memset(s, 0, sizeof(*s));
    // A starting lag of 40 gives the fallback in gsmDecodeFrame a valid value before any good lag
    // has arrived. With 0 the prediction would read the very samples it is about to write.
    s->nrp = 40;
}

void gsmEncodeFrame(GsmEncoderState* S, const int16_t* pcm, GsmFrameParams* p) {
    word so[160];
    preprocess(S, pcm, so);

    // LPC analysis on the preprocessed frame.
    longword L_ACF[9];
    autocorrelation(so, L_ACF);
    reflectionCoefficients(L_ACF, p->LARc);
    toLogAreaRatios(p->LARc);
    quantizeLARs(p->LARc);

    // Short-term analysis filtering with interpolated coefficients.
    word* cur = S->LARpp[S->j];
    S->j ^= 1;
    word* prev = S->LARpp[S->j];
    word LARp[8];
    // The filter uses the coefficients decoded from the codes, not the exact ones, so that it is
    // the inverse of what the decoder will run.
    decodeLARs(p->LARc, cur);
    coefficients0to12(prev, cur, LARp);
    larpToRp(LARp);
    analysisFiltering(S, LARp, 13, so);
    coefficients13to26(prev, cur, LARp);
    larpToRp(LARp);
    analysisFiltering(S, LARp, 14, so + 13);
    coefficients27to39(prev, cur, LARp);
    larpToRp(LARp);
    analysisFiltering(S, LARp, 13, so + 27);
    for (int i = 0; i < 8; ++i) LARp[i] = cur[i];
    larpToRp(LARp);
    analysisFiltering(S, LARp, 120, so + 40);

    // Only e[5..44] is ever written, so the five samples at each end stay zero as weightingFilter
    // requires.
    word e[50] = {};
    word* dp = S->dp0 + 120;
    for (int k = 0; k < 4; ++k, dp += 40) {
        const word* d = so + k * 40;
        ltpParameters(d, dp, &p->bc[k], &p->Nc[k]);
        // Long-term analysis filtering; the estimate goes where the new residual
        // will be stored.
        word bp = kQLB[p->bc[k]];
        word dpp[40];
        for (int i = 0; i < 40; ++i) {
            dpp[i] = static_cast<word>(mult_r_k(bp, dp[i - p->Nc[k]]));
            e[5 + i] = sub(d[i], dpp[i]);
        }
        // RPE encoding; e is replaced by its quantised version.
        word x[40], xM[13], xMp[13], mant, exp;
        weightingFilter(e + 5, x);
        gridSelection(x, xM, &p->Mc[k]);
        apcmQuantization(xM, p->xMc[k], &mant, &exp, &p->xmaxc[k]);
        apcmInverseQuantization(p->xMc[k], mant, exp, xMp);
        gridPositioning(p->Mc[k], xMp, e + 5);
        // Stores the residual as the decoder will rebuild it, quantised pulses plus prediction.
        // Later blocks search this history, so using the true residual would make the two sides
        // drift apart.
        for (int i = 0; i < 40; ++i) dp[i] = add(e[5 + i], dpp[i]);
    }
    // Keeps the last 120 reconstructed samples, the longest lag, as history for the next frame.
    std::memmove(S->dp0, S->dp0 + 160, 120 * sizeof(word));
}

void gsmDecodeFrame(GsmDecoderState* S, const GsmFrameParams* p, int16_t* pcm) {
    word wt[160];
    word* drp = S->dp0 + 120;
    for (int j = 0; j < 4; ++j) {
        // RPE decoding. Codes are masked to their field widths so that parameters
        // from any source stay inside the tables.
        word exp, mant, xMp[13], erp[40];
        xmaxcToExpMant(p->xmaxc[j] & 63, &exp, &mant);
        apcmInverseQuantization(p->xMc[j], mant, exp, xMp);
        gridPositioning(p->Mc[j] & 3, xMp, erp);

        // Long-term synthesis; a lag outside 40..120 reuses the previous one.
        int Nr = (p->Nc[j] < 40 || p->Nc[j] > 120) ? S->nrp : p->Nc[j];
        S->nrp = static_cast<word>(Nr);
        word brp = kQLB[p->bc[j] & 3];
        for (int k = 0; k < 40; ++k) drp[k] = static_cast<word>(add_rare(erp[k], mult_r_k(brp, drp[k - Nr])));
        // The regions overlap, so memmove is required. Only the first 120 entries are overwritten,
        // so drp still holds the new block for the copy that follows.
        std::memmove(S->dp0, S->dp0 + 40, 120 * sizeof(word));
        for (int k = 0; k < 40; ++k) wt[j * 40 + k] = drp[k];
    }

    word* cur = S->LARpp[S->j];
    S->j ^= 1;
    word* prev = S->LARpp[S->j];
    word LARp[8];
    word LARc[8];
    for (int i = 0; i < 8; ++i) LARc[i] = static_cast<word>(p->LARc[i] & ((1 << kLarBits[i]) - 1));
    decodeLARs(LARc, cur);
    coefficients0to12(prev, cur, LARp);
    larpToRp(LARp);
    synthesisFiltering(S, LARp, 13, wt, pcm);
    coefficients13to26(prev, cur, LARp);
    larpToRp(LARp);
    synthesisFiltering(S, LARp, 14, wt + 13, pcm + 13);
    coefficients27to39(prev, cur, LARp);
    larpToRp(LARp);
    synthesisFiltering(S, LARp, 13, wt + 27, pcm + 27);
    for (int i = 0; i < 8; ++i) LARp[i] = cur[i];
    larpToRp(LARp);
    synthesisFiltering(S, LARp, 120, wt + 40, pcm + 40);

    // De-emphasis, upscaling and truncation to a multiple of 8.
    word msr = S->msr;
    for (int k = 0; k < 160; ++k) {
        // Undoes the pre-emphasis by adding back about 0.86 of the previous output. The doubling
        // on the next line reverses the halving in preprocess: 1001 becomes 2002 and is cut to
        // 2000.
        msr = static_cast<word>(add_rare(pcm[k], mult_r_k(28180, msr)));
        pcm[k] = static_cast<int16_t>(add_rare(msr, msr) & ~7);
    }
    S->msr = msr;
}

// Writes 260 bits from bitOffset on. The field order and widths must mirror gsmUnpack exactly, as
// the stream carries no markers.
void gsmPack(const GsmFrameParams* p, uint8_t* buf, int bitOffset) {
    BitWriter w{buf, bitOffset};
    for (int i = 0; i < 8; ++i) w.put(p->LARc[i], kLarBits[i]);
    for (int k = 0; k < 4; ++k) {
        w.put(p->Nc[k], 7);
        w.put(p->bc[k], 2);
        w.put(p->Mc[k], 2);
        w.put(p->xmaxc[k], 6);
        for (int i = 0; i < 13; ++i) w.put(p->xMc[k][i], 3);
    }
}

void gsmUnpack(const uint8_t* buf, int bitOffset, GsmFrameParams* p) {
    BitReader r{buf, bitOffset, (bitOffset + 260 + 7) / 8};
    for (int i = 0; i < 8; ++i) p->LARc[i] = r.get(kLarBits[i]);
    for (int k = 0; k < 4; ++k) {
        p->Nc[k] = r.get(7);
        p->bc[k] = r.get(2);
        p->Mc[k] = r.get(2);
        p->xmaxc[k] = r.get(6);
        for (int i = 0; i < 13; ++i) p->xMc[k][i] = r.get(3);
    }
}

void qxGsmInit() {
    gsmEncoderReset(&gEncoder);
    gsmDecoderReset(&gDecoder);
}

void qxGsmEncode(const int16_t* pcm, uint8_t* out, int pair) {
    if (pcm == nullptr || out == nullptr) return;
    GsmFrameParams p;
    // A frame fills 260 bits, which ends halfway through a byte, and gsmPack does not touch the
    // four bits left over in a single frame. Clearing first gives them a defined value.
    std::memset(out, 0, pair ? kGsmPairBytes : kGsmFrameBytes);
    gsmEncodeFrame(&gEncoder, pcm, &p);
    gsmPack(&p, out, 0);
    if (pair) {
        gsmEncodeFrame(&gEncoder, pcm + kGsmFrameSamples, &p);
        // The second frame follows without padding, starting at bit 4 of byte 32, so a pair takes
        // 65 bytes. The decoder must be called with the same pair setting to find it.
        gsmPack(&p, out, 260);
    }
}

// Returns the number of samples written, or 0 without touching the decoder state when a pointer is
// null.
int qxGsmDecode(int16_t* pcm, const uint8_t* in, int pair) {
    if (pcm == nullptr || in == nullptr) return 0;
    GsmFrameParams p;
    gsmUnpack(in, 0, &p);
    gsmDecodeFrame(&gDecoder, &p, pcm);
    if (pair) {
        gsmUnpack(in, 260, &p);
        gsmDecodeFrame(&gDecoder, &p, pcm + kGsmFrameSamples);
        return 2 * kGsmFrameSamples;
    }
    // A single frame yields 160 samples; counting 320 would send the caller past
    // what was written.
    return kGsmFrameSamples;
}
