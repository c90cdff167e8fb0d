#!/usr/bin/env python3
"""Second, independent writing of the HCT colour space (CAM16 hue and chroma, L* tone), the tonal
palette solver and the fidelity scheme with contrast, from the published formulas. It wrote
hct_reference_data.inc (read by hct_scheme_test.cpp) once; run it again only to extend that table.
Its blue palette and blue fidelity primaries agree with the values the published reference's own
tests state (tone 40 0xFF343DFF; light primary 0xFF0001BB at contrast 0, 0xFF00019F at 1).

    python3 tests/widgets/theme/hct_reference.py > tests/widgets/theme/hct_reference_data.inc
"""
import math

SRGB_TO_XYZ = [[0.41233895, 0.35762064, 0.18051042], [0.2126, 0.7152, 0.0722], [0.01932141, 0.11916382, 0.95034478]]
WHITE = [95.047, 100.0, 108.883]
XYZ_TO_CAM16RGB = [[0.401288, 0.650173, -0.051461], [-0.250268, 1.204414, 0.045854], [-0.002079, 0.048952, 0.953127]]
SCALED_DISCOUNT_FROM_LINRGB = [
    [0.001200833568784504, 0.002389694492170889, 0.0002795742885861124],
    [0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398],
    [0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076]]
LINRGB_FROM_SCALED_DISCOUNT = [
    [1373.2198709594231, -1100.4251190754821, -7.278681089101213],
    [-271.815969077903, 559.6580465940733, -32.46047482791194],
    [1.9622899599665666, -57.173814538844006, 308.7233197812385]]
Y_FROM_LINRGB = [0.2126, 0.7152, 0.0722]


def rnd(x):  # half away from zero
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def mul(v, m):
    return [sum(v[j] * m[i][j] for j in range(3)) for i in range(3)]


def linearized(c):
    n = c / 255.0
    return n / 12.92 * 100.0 if n <= 0.040449936 else ((n + 0.055) / 1.055) ** 2.4 * 100.0


def delinearized(c):
    n = c / 100.0
    d = n * 12.92 if n <= 0.0031308 else 1.055 * n ** (1 / 2.4) - 0.055
    return max(0, min(255, rnd(d * 255.0)))


def lab_f(t):
    e, k = 216.0 / 24389.0, 24389.0 / 27.0
    return t ** (1.0 / 3.0) if t > e else (k * t + 16) / 116


def lab_invf(ft):
    e, k = 216.0 / 24389.0, 24389.0 / 27.0
    ft3 = ft * ft * ft
    return ft3 if ft3 > e else (116 * ft - 16) / k


def y_from_lstar(l):
    return 100.0 * lab_invf((l + 16.0) / 116.0)


def lstar_from_y(y):
    return lab_f(y / 100.0) * 116.0 - 16.0


def channels(argb):
    return [(argb >> 16) & 255, (argb >> 8) & 255, argb & 255]


def argb_of(r, g, b):
    return 0xFF000000 | (r << 16) | (g << 8) | b


def lstar_from_argb(argb):
    lin = [linearized(c) for c in channels(argb)]
    return lstar_from_y(mul(lin, SRGB_TO_XYZ)[1])


def argb_from_lstar(l):
    c = delinearized(y_from_lstar(l))
    return argb_of(c, c, c)


def argb_from_linrgb(lin):
    return argb_of(*[delinearized(c) for c in lin])


def sanitize_deg(d):
    d = math.fmod(d, 360.0)
    return d + 360.0 if d < 0 else d


class Vc:
    pass


def make_vc():
    vc = Vc()
    la = 200.0 / math.pi * y_from_lstar(50.0) / 100.0
    bg_l = 50.0
    surround = 2.0
    rgb_w = mul(WHITE, XYZ_TO_CAM16RGB)
    f = 0.8 + surround / 10.0
    c = 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) if f >= 0.9 else 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0)
    d = f * (1.0 - (1.0 / 3.6) * math.exp((-la - 42.0) / 92.0))
    d = max(0.0, min(1.0, d))
    rgb_d = [d * (100.0 / w) + 1.0 - d for w in rgb_w]
    k = 1.0 / (5.0 * la + 1.0)
    k4 = k ** 4
    k4f = 1.0 - k4
    fl = k4 * la + 0.1 * k4f * k4f * (5.0 * la) ** (1.0 / 3.0)
    n = y_from_lstar(bg_l) / WHITE[1]
    z = 1.48 + math.sqrt(n)
    nbb = 0.725 / n ** 0.2
    factors = [(fl * rgb_d[i] * rgb_w[i] / 100.0) ** 0.42 for i in range(3)]
    rgb_a = [400.0 * x / (x + 27.13) for x in factors]
    vc.aw = (2.0 * rgb_a[0] + rgb_a[1] + 0.05 * rgb_a[2]) * nbb
    vc.n, vc.nbb, vc.ncb, vc.c, vc.nc, vc.rgb_d, vc.fl, vc.fl_root, vc.z = n, nbb, nbb, c, f, rgb_d, fl, fl ** 0.25, z
    return vc


VC = make_vc()


def cam16(argb):
    lin = [linearized(c) for c in channels(argb)]
    xyz = mul(lin, SRGB_TO_XYZ)
    rgb_c = mul(xyz, XYZ_TO_CAM16RGB)
    rgb_d = [VC.rgb_d[i] * rgb_c[i] for i in range(3)]
    af = [(VC.fl * abs(x) / 100.0) ** 0.42 for x in rgb_d]
    ra = [math.copysign(1.0, rgb_d[i]) * 400.0 * af[i] / (af[i] + 27.13) if rgb_d[i] != 0 else 0.0 for i in range(3)]
    a = (11.0 * ra[0] - 12.0 * ra[1] + ra[2]) / 11.0
    b = (ra[0] + ra[1] - 2.0 * ra[2]) / 9.0
    u = (20.0 * ra[0] + 20.0 * ra[1] + 21.0 * ra[2]) / 20.0
    p2 = (40.0 * ra[0] + 20.0 * ra[1] + ra[2]) / 20.0
    deg = math.atan2(b, a) * 180.0 / math.pi
    hue = deg + 360.0 if deg < 0 else (deg - 360.0 if deg >= 360.0 else deg)
    ac = p2 * VC.nbb
    j = 100.0 * (ac / VC.aw) ** (VC.c * VC.z)
    hue_prime = hue + 360.0 if hue < 20.14 else hue
    e_hue = 0.25 * (math.cos(math.radians(hue_prime) + 2.0) + 3.8)
    p1 = 50000.0 / 13.0 * e_hue * VC.nc * VC.ncb
    t = p1 * math.hypot(a, b) / (u + 0.305)
    alpha = (1.64 - 0.29 ** VC.n) ** 0.73 * t ** 0.9
    chroma = alpha * math.sqrt(j / 100.0)
    return hue, chroma


class Hct:
    def __init__(self, argb):
        self.argb = argb
        self.hue, self.chroma = cam16(argb)
        self.tone = lstar_from_argb(argb)


def chromatic_adaptation(c):
    af = abs(c) ** 0.42
    return math.copysign(1.0, c) * 400.0 * af / (af + 27.13) if c != 0 else 0.0


def hue_of(lin):
    sd = mul(lin, SCALED_DISCOUNT_FROM_LINRGB)
    ra = [chromatic_adaptation(x) for x in sd]
    a = (11.0 * ra[0] - 12.0 * ra[1] + ra[2]) / 11.0
    b = (ra[0] + ra[1] - 2.0 * ra[2]) / 9.0
    return math.atan2(b, a)


def sanitize_rad(a):
    return math.fmod(a + math.pi * 8, math.pi * 2)


def cyclic(a, b, c):
    return sanitize_rad(b - a) < sanitize_rad(c - a)


def nth_vertex(y, n):
    kr, kg, kb = Y_FROM_LINRGB
    ca = 0.0 if n % 4 <= 1 else 100.0
    cb = 0.0 if n % 2 == 0 else 100.0
    if n < 4:
        g, b = ca, cb
        r = (y - g * kg - b * kb) / kr
        return [r, g, b] if 0 <= r <= 100 else [-1.0, -1.0, -1.0]
    if n < 8:
        b, r = ca, cb
        g = (y - r * kr - b * kb) / kg
        return [r, g, b] if 0 <= g <= 100 else [-1.0, -1.0, -1.0]
    r, g = ca, cb
    b = (y - r * kr - g * kg) / kb
    return [r, g, b] if 0 <= b <= 100 else [-1.0, -1.0, -1.0]


def bisect_to_segment(y, target):
    left = right = [-1.0, -1.0, -1.0]
    left_hue = right_hue = 0.0
    initialized, uncut = False, True
    for n in range(12):
        mid = nth_vertex(y, n)
        if mid[0] < 0:
            continue
        mid_hue = hue_of(mid)
        if not initialized:
            left = right = mid
            left_hue = right_hue = mid_hue
            initialized = True
            continue
        if uncut or cyclic(left_hue, mid_hue, right_hue):
            uncut = False
            if cyclic(left_hue, target, mid_hue):
                right, right_hue = mid, mid_hue
            else:
                left, left_hue = mid, mid_hue
    return left, right


CRITICAL_PLANES = [linearized(i + 0.5) for i in range(255)]


def true_delinearized(c):
    n = c / 100.0
    d = n * 12.92 if n <= 0.0031308 else 1.055 * n ** (1 / 2.4) - 0.055
    return d * 255.0


def bisect_to_limit(y, target):
    left, right = bisect_to_segment(y, target)
    left_hue = hue_of(left)
    for axis in range(3):
        if left[axis] != right[axis]:
            if left[axis] < right[axis]:
                lp = math.floor(true_delinearized(left[axis]) - 0.5)
                rp = math.ceil(true_delinearized(right[axis]) - 0.5)
            else:
                lp = math.ceil(true_delinearized(left[axis]) - 0.5)
                rp = math.floor(true_delinearized(right[axis]) - 0.5)
            for _ in range(8):
                if abs(rp - lp) <= 1:
                    break
                mp = math.floor((lp + rp) / 2.0)
                coord = CRITICAL_PLANES[mp]
                t = (coord - left[axis]) / (right[axis] - left[axis])
                mid = [left[i] + (right[i] - left[i]) * t for i in range(3)]
                mid_hue = hue_of(mid)
                if cyclic(left_hue, target, mid_hue):
                    right, rp = mid, mp
                else:
                    left, left_hue, lp = mid, mid_hue, mp
    return [(left[i] + right[i]) / 2.0 for i in range(3)]


def inverse_chromatic_adaptation(a):
    aa = abs(a)
    base = max(0.0, 27.13 * aa / (400.0 - aa))
    return math.copysign(1.0, a) * base ** (1.0 / 0.42) if a != 0 else 0.0


def find_by_j(hr, chroma, y):
    j = math.sqrt(y) * 11.0
    t_inner = 1.0 / (1.64 - 0.29 ** VC.n) ** 0.73
    e_hue = 0.25 * (math.cos(hr + 2.0) + 3.8)
    p1 = e_hue * (50000.0 / 13.0) * VC.nc * VC.ncb
    hs, hc = math.sin(hr), math.cos(hr)
    for rnd_i in range(5):
        jn = j / 100.0
        alpha = 0.0 if chroma == 0 or j == 0 else chroma / math.sqrt(jn)
        t = (alpha * t_inner) ** (1.0 / 0.9)
        ac = VC.aw * jn ** (1.0 / VC.c / VC.z)
        p2 = ac / VC.nbb
        gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hc + 108.0 * t * hs)
        a, b = gamma * hc, gamma * hs
        ra = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0
        ga = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0
        ba = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0
        scaled = [inverse_chromatic_adaptation(x) for x in (ra, ga, ba)]
        lin = mul(scaled, LINRGB_FROM_SCALED_DISCOUNT)
        if min(lin) < 0:
            return 0
        fnj = sum(Y_FROM_LINRGB[i] * lin[i] for i in range(3))
        if fnj <= 0:
            return 0
        if rnd_i == 4 or abs(fnj - y) < 0.002:
            if max(lin) > 100.01:
                return 0
            return argb_from_linrgb(lin)
        j = j - (fnj - y) * j / (2 * fnj)
    return 0


def solve(hue, chroma, tone):
    if chroma < 0.0001 or tone < 0.0001 or tone > 99.9999:
        return argb_from_lstar(tone)
    hue = sanitize_deg(hue)
    hr = hue / 180.0 * math.pi
    y = y_from_lstar(tone)
    exact = find_by_j(hr, chroma, y)
    if exact != 0:
        return exact
    return argb_from_linrgb(bisect_to_limit(y, hr))


# Contrast of tones.
def ratio_of_ys(y1, y2):
    lighter = max(y1, y2)
    darker = y1 if lighter == y2 else y2
    return (lighter + 5.0) / (darker + 5.0)


def ratio_of_tones(a, b):
    return ratio_of_ys(y_from_lstar(max(0.0, min(100.0, a))), y_from_lstar(max(0.0, min(100.0, b))))


def lighter(tone, ratio):
    if tone < 0 or tone > 100:
        return -1.0
    dark_y = y_from_lstar(tone)
    light_y = ratio * (dark_y + 5.0) - 5.0
    real = ratio_of_ys(light_y, dark_y)
    if real < ratio and abs(real - ratio) > 0.04:
        return -1.0
    v = lstar_from_y(light_y) + 0.4
    return -1.0 if v < 0 or v > 100 else v


def darker(tone, ratio):
    if tone < 0 or tone > 100:
        return -1.0
    light_y = y_from_lstar(tone)
    dark_y = (light_y + 5.0) / ratio - 5.0
    real = ratio_of_ys(light_y, dark_y)
    if real < ratio and abs(real - ratio) > 0.04:
        return -1.0
    v = lstar_from_y(dark_y) - 0.4
    return -1.0 if v < 0 or v > 100 else v


def lighter_unsafe(t, r):
    v = lighter(t, r)
    return 100.0 if v < 0 else v


def darker_unsafe(t, r):
    v = darker(t, r)
    return 0.0 if v < 0 else v


def prefers_light(tone):
    return rnd(tone) < 60


def foreground_tone(bg, ratio):
    lt, dt = lighter_unsafe(bg, ratio), darker_unsafe(bg, ratio)
    lr, dr = ratio_of_tones(lt, bg), ratio_of_tones(dt, bg)
    if prefers_light(bg):
        negligible = abs(lr - dr) < 0.1 and lr < ratio and dr < ratio
        return lt if (lr >= ratio or lr >= dr or negligible) else dt
    return dt if (dr >= ratio or dr >= lr) else lt


def curve(low, normal, medium, high, level):
    if level <= -1.0:
        return low
    if level < 0.0:
        return low + (normal - low) * (level + 1.0)
    if level < 0.5:
        return normal + (medium - normal) * (level / 0.5)
    if level < 1.0:
        return medium + (high - medium) * ((level - 0.5) / 0.5)
    return high


class Scheme:
    def __init__(self, seed, dark, level):
        self.source = Hct(seed)
        self.dark, self.level = dark, level
        s = self.source
        self.palettes = {
            'primary': (s.hue, s.chroma),
            'neutral': (s.hue, s.chroma / 8.0),
            'neutralVariant': (s.hue, s.chroma / 8.0 + 4.0),
            'error': (25.0, 84.0),
        }


# role: (palette, tone(s), isBackground, background, contrast curve, delta pair)
def roles():
    def cc(*v):
        return v

    def highest(s):
        return 'surfaceBright' if s.dark else 'surfaceDim'

    pc_pair = ('primaryContainer', 'primary', 10.0)
    ec_pair = ('errorContainer', 'error', 10.0)
    return {
        'surface': ('neutral', lambda s: 6.0 if s.dark else 98.0, True, None, None, None),
        'surfaceDim': ('neutral', lambda s: 6.0 if s.dark else curve(87, 87, 80, 75, s.level), True, None, None, None),
        'surfaceBright': ('neutral', lambda s: curve(24, 24, 29, 34, s.level) if s.dark else 98.0, True, None, None, None),
        'surfaceContainerLowest': ('neutral', lambda s: curve(4, 4, 2, 0, s.level) if s.dark else 100.0, True, None, None, None),
        'surfaceContainerLow': ('neutral', lambda s: curve(10, 10, 11, 12, s.level) if s.dark else curve(96, 96, 96, 95, s.level), True, None, None, None),
        'surfaceContainer': ('neutral', lambda s: curve(12, 12, 16, 20, s.level) if s.dark else curve(94, 94, 92, 90, s.level), True, None, None, None),
        'surfaceContainerHigh': ('neutral', lambda s: curve(17, 17, 21, 25, s.level) if s.dark else curve(92, 92, 88, 85, s.level), True, None, None, None),
        'surfaceContainerHighest': ('neutral', lambda s: curve(22, 22, 26, 30, s.level) if s.dark else curve(90, 90, 84, 80, s.level), True, None, None, None),
        'onSurface': ('neutral', lambda s: 90.0 if s.dark else 10.0, False, highest, cc(4.5, 7, 11, 21), None),
        'onSurfaceVariant': ('neutralVariant', lambda s: 80.0 if s.dark else 30.0, False, highest, cc(3, 4.5, 7, 11), None),
        'inverseSurface': ('neutral', lambda s: 90.0 if s.dark else 20.0, False, None, None, None),
        'onInverseSurface': ('neutral', lambda s: 20.0 if s.dark else 95.0, False, lambda s: 'inverseSurface', cc(4.5, 7, 11, 21), None),
        'outline': ('neutralVariant', lambda s: 60.0 if s.dark else 50.0, False, highest, cc(1.5, 3, 4.5, 7), None),
        'outlineVariant': ('neutralVariant', lambda s: 30.0 if s.dark else 80.0, False, highest, cc(1, 1, 3, 4.5), None),
        'shadow': ('neutral', lambda s: 0.0, False, None, None, None),
        'surfaceTint': ('primary', lambda s: 80.0 if s.dark else 40.0, True, None, None, None),
        'primary': ('primary', lambda s: 80.0 if s.dark else 40.0, True, highest, cc(3, 4.5, 7, 7), pc_pair),
        'onPrimary': ('primary', lambda s: 20.0 if s.dark else 100.0, False, lambda s: 'primary', cc(4.5, 7, 11, 21), None),
        'primaryContainer': ('primary', lambda s: s.source.tone, True, highest, cc(1, 1, 3, 4.5), pc_pair),
        'onPrimaryContainer': ('primary', lambda s: foreground_tone(s.source.tone, 4.5), False, lambda s: 'primaryContainer', cc(4.5, 7, 11, 21), None),
        'inversePrimary': ('primary', lambda s: 40.0 if s.dark else 80.0, False, lambda s: 'inverseSurface', cc(3, 4.5, 7, 7), None),
        'error': ('error', lambda s: 80.0 if s.dark else 40.0, True, highest, cc(3, 4.5, 7, 7), ec_pair),
        'onError': ('error', lambda s: 20.0 if s.dark else 100.0, False, lambda s: 'error', cc(4.5, 7, 11, 21), None),
        'errorContainer': ('error', lambda s: 30.0 if s.dark else 90.0, True, highest, cc(1, 1, 3, 4.5), ec_pair),
        'onErrorContainer': ('error', lambda s: 90.0 if s.dark else 10.0, False, lambda s: 'errorContainer', cc(4.5, 7, 11, 21), None),
    }


ROLES = roles()


def get_tone(name, s):
    palette, tone, is_bg, background, contrast, pair = ROLES[name]
    decreasing = s.level < 0
    if pair is not None:
        a, b, delta = pair
        bg_tone = get_tone(background(s), s)
        nearer, farther = a, b  # polarity "nearer": role A is the nearer one
        expansion = 1.0 if s.dark else -1.0
        n_contrast = curve(*ROLES[nearer][4], s.level)
        f_contrast = curve(*ROLES[farther][4], s.level)
        n_init = ROLES[nearer][1](s)
        n_tone = n_init if ratio_of_tones(bg_tone, n_init) >= n_contrast else foreground_tone(bg_tone, n_contrast)
        f_init = ROLES[farther][1](s)
        f_tone = f_init if ratio_of_tones(bg_tone, f_init) >= f_contrast else foreground_tone(bg_tone, f_contrast)
        if decreasing:
            n_tone = foreground_tone(bg_tone, n_contrast)
            f_tone = foreground_tone(bg_tone, f_contrast)
        if (f_tone - n_tone) * expansion < delta:
            f_tone = max(0.0, min(100.0, n_tone + delta * expansion))
            if (f_tone - n_tone) * expansion < delta:
                n_tone = max(0.0, min(100.0, f_tone - delta * expansion))
        if 50 <= n_tone < 60:
            if expansion > 0:
                n_tone = 60.0
                f_tone = max(f_tone, n_tone + delta * expansion)
            else:
                n_tone = 49.0
                f_tone = min(f_tone, n_tone + delta * expansion)
        elif 50 <= f_tone < 60:
            f_tone = 60.0 if expansion > 0 else 49.0
        return n_tone if name == nearer else f_tone
    answer = tone(s)
    if background is None:
        return answer
    bg_tone = get_tone(background(s), s)
    desired = curve(*contrast, s.level)
    if ratio_of_tones(bg_tone, answer) < desired:
        answer = foreground_tone(bg_tone, desired)
    if decreasing:
        answer = foreground_tone(bg_tone, desired)
    if is_bg and 50 <= answer < 60:
        answer = 49.0 if ratio_of_tones(49.0, bg_tone) >= desired else 60.0
    return answer


def role_argb(name, s):
    hue, chroma = s.palettes[ROLES[name][0]]
    return solve(hue, chroma, get_tone(name, s))


ORDER = ['primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer', 'error', 'onError', 'errorContainer',
         'onErrorContainer', 'surface', 'onSurface', 'surfaceDim', 'surfaceBright', 'surfaceContainerLowest',
         'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh', 'surfaceContainerHighest',
         'onSurfaceVariant', 'outline', 'outlineVariant', 'shadow', 'inverseSurface', 'onInverseSurface',
         'inversePrimary', 'surfaceTint']

SEEDS = [0xFF1D4ED8, 0xFF93C5FD, 0xFF0000FF, 0xFF8D021F, 0xFF0055B9, 0xFF03BEFE, 0xFFD73555, 0xFF4285F4, 0xFF00FF00,
         0xFFFFFF00, 0xFF808080, 0xFF000000, 0xFFFFFFFF, 0xFF7C3AED, 0xFF9A6B05]
TONES = [0, 4, 10, 17.5, 25, 30, 40, 49.6, 50, 60, 70, 80, 87, 90, 95, 99, 100]


def main():
    print('// Generated by hct_reference.py.')
    print('// {seed, hue, chroma, tone}')
    print('const HctRow kHctRows[] = {')
    for seed in SEEDS:
        h = Hct(seed)
        print(f'    {{0x{seed:08X}u, {h.hue:.6f}, {h.chroma:.6f}, {h.tone:.6f}}},')
    print('};')
    print('// {seed, tone, argb of the palette of the seed\'s hue and chroma at that tone}')
    print('const PaletteRow kPaletteRows[] = {')
    for seed in SEEDS:
        h = Hct(seed)
        cells = ', '.join(f'{{{t}, 0x{solve(h.hue, h.chroma, t):08X}u}}' for t in TONES)
        print(f'    {{0x{seed:08X}u, {{{cells}}}}},')
    print('};')
    print('// {seed, dark, contrast level, roles in the order of kSchemeRoleNames}')
    print('const SchemeRow kSchemeRows[] = {')
    for seed in SEEDS:
        for dark in (False, True):
            for level in (-1.0, 0.0, 0.5, 1.0):
                s = Scheme(seed, dark, level)
                cells = ', '.join(f'0x{role_argb(r, s):08X}u' for r in ORDER)
                print(f'    {{0x{seed:08X}u, {str(dark).lower()}, {level}, {{{cells}}}}},')
    print('};')


if __name__ == '__main__':
    main()
